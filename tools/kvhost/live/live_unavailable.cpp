// Builds without JACK: the commands exist and say so.
#include <cstdio>

#include "live.h"

namespace kvhost::live {

namespace {
int unavailable(const char* command) {
  std::fprintf(stderr,
               "kvhost: %s is not available in this build (it needs JACK, in the native Linux "
               "build)\n",
               command);
  return 2;
}
}  // namespace

int commandLive(const LiveOptions&, std::string (*)(const std::string&)) {
  return unavailable("live");
}
int commandPorts() { return unavailable("ports"); }

}  // namespace kvhost::live

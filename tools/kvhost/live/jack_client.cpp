/*
 * Opens JACK clients that never start a server, with JACK's own messages silenced. Also builds the
 * message for a missing server and reads a port's aliases.
 */
#include "jack_client.h"

#include <cstdlib>

namespace kvhost::live {
namespace {
// JACK's own messages ("cannot connect to server socket" ...) would make the
// one-line errors several lines.
extern "C" void quiet(const char*) {}
}  // namespace

jack_client_t* openClient(const std::string& name, jack_status_t& status) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  // JackNoStartServer makes the open fail instead of launching a server.
  return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

std::string noServer() {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  // The server's name is added only when JACK_DEFAULT_SERVER is set and not empty.
  return std::string("no JACK server is running") +
         (server != nullptr && *server != '\0' ? std::string(" (server '") + server + "')" : "") +
         ": start jackd, or run kvhost under pw-jack";
}

std::vector<std::string> aliasesOf(jack_port_t* port) {
  std::vector<std::string> out;
  if (port == nullptr) return out;
  const auto size = static_cast<size_t>(jack_port_name_size());
  // Zero-filled buffers of the longest port name plus one byte. At most two aliases are read, and
  // empty ones are skipped.
  std::vector<char> first(size + 1, '\0'), second(size + 1, '\0');
  char* const aliases[2] = {first.data(), second.data()};
  const int count = jack_port_get_aliases(port, aliases);
  for (int i = 0; i < count && i < 2; ++i)
    if (aliases[i][0] != '\0') out.emplace_back(aliases[i]);
  return out;
}

}  // namespace kvhost::live

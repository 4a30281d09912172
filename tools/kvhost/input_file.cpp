#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bad_input.h"
#include "input_messages.h"

namespace kvhost {

std::string readInput(const std::string& path) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) throw BadInput("cannot read '" + path + "': " + std::strerror(errno));
  std::string data;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, got);
    if (data.size() > kMaxInputBytes) {
      if (file != stdin) std::fclose(file);
      throw BadInput(inputTooLarge(path));
    }
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) throw BadInput("cannot read '" + path + "': read error");
  return data;
}

}  // namespace kvhost

/*
 * Reads the whole of an input file, or standard input for "-", into a string. Folders, unreadable
 * files and input past kMaxInputBytes each become a BadInput with status 2.
 */
#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bad_input.h"
#include "input_messages.h"

namespace kvhost {

std::string readInput(const std::string& path) {
  std::error_code ignored;
  // The error is ignored because a missing path then fails in fopen, which reports errno.
  if (path != "-" && std::filesystem::is_directory(path, ignored))
    throw BadInput("'" + path + "' is a folder, not a MIDI file or text event list");
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) throw BadInput("cannot read '" + path + "': " + std::strerror(errno));
  std::string data;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, got);
    // Checked after each chunk, so at most one 64 KiB chunk beyond the limit is held.
    if (data.size() > kMaxInputBytes) {
      if (file != stdin) std::fclose(file);
      throw BadInput(inputTooLarge(path));
    }
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose can change it.
  const int reason = errno;
  if (file != stdin) std::fclose(file);
  if (failed) throw BadInput("cannot read '" + path + "': " + std::strerror(reason));
  return data;
}

}  // namespace kvhost

// Reading the user's input file, or standard input for "-".
#pragma once

#include <string>

namespace kvhost {

// The whole file (at most 256 MiB); throws BadInput naming the file.
std::string readInput(const std::string& path);

}  // namespace kvhost

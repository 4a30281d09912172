// Bad input from the user (a missing file, a library that is not one, an
// unknown pin or value): reported as one line on standard error, exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace kvhost {

struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text on one line: control characters become spaces, so a message (a
// module's text, a library's error) never spans lines.
inline std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace kvhost

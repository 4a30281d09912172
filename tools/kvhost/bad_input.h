// The one error that ends a kvhost command: one line on standard error and
// an exit status. Nearly always bad input from the user (a missing file, a
// library that is not one, an unknown pin or value, no JACK server to play
// on), status 2; a failure the user could not have avoided (JACK would not
// start the client it had just opened) carries status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kvhost {

struct BadInput : std::runtime_error {
  explicit BadInput(const std::string& what, int status = 2)
      : std::runtime_error(what), exitStatus(status) {}
  int exitStatus;
};

// The text on one line: control characters become spaces, so a message (a
// module's text, a library's error) never spans lines.
inline std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

// The start of `text` as a message quotes it: at most `most` characters,
// and "..." after a longer one, so no input of any length is echoed whole.
inline std::string excerpt(std::string_view text, size_t most = 40) {
  return text.size() <= most ? std::string(text) : std::string(text.substr(0, most)) + "...";
}

}  // namespace kvhost

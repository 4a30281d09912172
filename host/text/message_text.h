// Text from outside (a word the user typed, a module's text, a library's
// error) as a one-line message shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvhost {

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

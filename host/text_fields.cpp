#include "text_fields.h"

#include <charconv>
#include <cmath>

namespace kvhost {
namespace {

// from_chars takes a minus but no plus; a plus is accepted when a digit or a
// point follows it, so "+5" reads while "+-5" and "+" do not.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  return text;
}

}  // namespace

std::vector<std::string_view> splitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

bool parseInteger(std::string_view text, long long& result) {
  text = withoutPlus(text);
  if (text.empty()) return false;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  result = value;
  return true;
}

bool parseFloat(std::string_view text, float& result) {
  text = withoutPlus(text);
  if (text.empty()) return false;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return false;
  result = value;
  return true;
}

}  // namespace kvhost

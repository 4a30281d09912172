#include "text_fields.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kvhost {

namespace {

char lowerAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// from_chars takes a minus but no plus; a plus is accepted when a digit or a
// point follows it, so "+5" reads while "+-5" and "+" do not.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  return text;
}

// libc++ before it announces __cpp_lib_to_chars (the web build's) has
// from_chars for whole numbers only.
#if defined(_LIBCPP_VERSION) && !defined(__cpp_lib_to_chars)
#define KV_FLOAT_FROM_CHARS 0
#else
#define KV_FLOAT_FROM_CHARS 1
#endif

// A finite float filling all of `text`, which has no plus sign, as from_chars
// reads it.
bool readFloat(std::string_view text, float& value) {
#if KV_FLOAT_FROM_CHARS
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
#else
  // strtof reads what from_chars reads and more: leading spaces, a plus,
  // hexadecimal, infinities and NaNs. Every finite number from_chars reads
  // is written in digits, a point, an exponent and signs alone, so any
  // other character refuses the text before strtof sees it. The web build's
  // locale is always "C", so the point is always '.'.
  if (text.empty()) return false;
  for (const char c : text)
    if ((c < '0' || c > '9') && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')
      return false;
  if (text.front() == '+') return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const float parsed = std::strtof(copy.c_str(), &end);
  if (errno == ERANGE || end != copy.c_str() + copy.size()) return false;
  value = parsed;
  return true;
#endif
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

std::string_view trimBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool splitAssignment(std::string_view text, std::string_view& name, std::string_view& value) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

bool parseInteger(std::string_view text, long long& result) {
  return parseInteger(text, LLONG_MIN, LLONG_MAX, result);
}

bool parseInteger(std::string_view text, long long low, long long high, long long& result,
                  IntegerBase base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int radix = 10;
  if (base == IntegerBase::decimalOrHex && text.size() > 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  // One sign only, and digits right after it.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  unsigned long long magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, radix);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // The most negative number's magnitude is one above the most positive one.
  const unsigned long long largest =
      static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0);
  if (magnitude > largest) return false;
  const long long value = !negative              ? static_cast<long long>(magnitude)
                          : magnitude == largest ? LLONG_MIN
                                                 : -static_cast<long long>(magnitude);
  if (value < low || value > high) return false;
  result = value;
  return true;
}

bool parseFloat(std::string_view text, float& result) {
  text = withoutPlus(text);
  if (text.empty()) return false;
  float value = 0.0f;
  if (!readFloat(text, value) || !std::isfinite(value)) return false;
  result = value;
  return true;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

const std::string* findName(const std::vector<std::string>& names, std::string_view wanted,
                            bool& ambiguous) {
  ambiguous = false;
  for (const std::string& name : names)
    if (name == wanted) return &name;
  const std::string* found = nullptr;
  for (const std::string& name : names) {
    if (!sameIgnoringCase(name, wanted)) continue;
    if (found != nullptr && *found != name) {
      ambiguous = true;
      return nullptr;
    }
    if (found == nullptr) found = &name;
  }
  return found;
}

std::string nearestName(const std::vector<std::string>& names, std::string_view wanted) {
  // Names and what people type are short; longer texts are not worth comparing.
  constexpr size_t kLongest = 64;
  if (wanted.empty() || wanted.size() > kLongest) return "";
  std::string best;
  size_t bestDistance = SIZE_MAX;
  // Three rows of the edit-distance table (the one before last for swaps).
  std::vector<size_t> before(kLongest + 1), last(kLongest + 1), row(kLongest + 1);
  for (const std::string& name : names) {
    if (name.empty() || name.size() > kLongest) continue;
    for (size_t j = 0; j <= name.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= wanted.size(); ++i) {
      row[0] = i;
      for (size_t j = 1; j <= name.size(); ++j) {
        const bool same = lowerAscii(wanted[i - 1]) == lowerAscii(name[j - 1]);
        row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
        if (i > 1 && j > 1 && lowerAscii(wanted[i - 1]) == lowerAscii(name[j - 2]) &&
            lowerAscii(wanted[i - 2]) == lowerAscii(name[j - 1]))
          row[j] = std::min(row[j], before[j - 2] + 1);
      }
      std::swap(before, last);
      std::swap(last, row);
    }
    const size_t distance = last[name.size()];
    const size_t allowed = std::max<size_t>(1, std::max(name.size(), wanted.size()) / 3);
    if (distance <= allowed && distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::string didYouMean(const std::vector<std::string>& names, std::string_view wanted) {
  const std::string nearest = nearestName(names, wanted);
  return nearest.empty() ? "" : ": did you mean '" + nearest + "'?";
}

}  // namespace kvhost

// Reading the host's texts: splitting a list at a separator and parsing
// whole numbers and decimal numbers exactly, with nothing left over.
#pragma once

#include <string_view>
#include <vector>

namespace kvhost {

// The pieces of `text` between separators, empty ones included: "a,,b" gives
// "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> splitText(std::string_view text, char separator);

// A whole decimal number, optionally signed (+ or -), filling all of `text`.
bool parseInteger(std::string_view text, long long& result);

// A finite decimal number ("1.5", "-2", "1e3"), optionally signed, filling
// all of `text`.
bool parseFloat(std::string_view text, float& result);

}  // namespace kvhost

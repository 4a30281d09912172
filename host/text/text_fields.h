// Reading the host's texts: splitting a list at a separator and parsing
// whole numbers and decimal numbers exactly, with nothing left over. Every
// reader of the host and of kvhost reads its numbers here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvhost {

// The pieces of `text` between separators, empty ones included: "a,,b" gives
// "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> splitText(std::string_view text, char separator);

// `text` without the blanks (spaces, tabs, carriage returns) at either end,
// as a typed line is read.
std::string_view trimBlanks(std::string_view text);

// "NAME=VALUE" split at its first '=' into NAME and VALUE (which may be
// empty). False when there is no '=' or NAME is empty.
bool splitAssignment(std::string_view text, std::string_view& name, std::string_view& value);

// A whole decimal number, optionally signed (+ or -), filling all of `text`.
bool parseInteger(std::string_view text, long long& result);

// How a whole number may be written.
enum class IntegerBase {
  decimal,
  decimalOrHex,  // also "0x" or "0X" and hexadecimal digits, after the sign: "-0x10" is -16
};

// A whole number filling all of `text`, optionally signed, written as `base`
// allows and lying within [low, high]. False when it is not one, or does not
// fit, or lies outside.
bool parseInteger(std::string_view text, long long low, long long high, long long& result,
                  IntegerBase base = IntegerBase::decimal);

// A finite decimal number ("1.5", "-2", "1e3"), optionally signed, filling
// all of `text`.
bool parseFloat(std::string_view text, float& result);

// Whether `a` and `b` are the same name but for the case of ASCII letters.
bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept;

// A name as people type it: the one of `names` that is `wanted` exactly,
// else the one that is `wanted` but for case. Null when none is, or when
// several differ from `wanted` only in case and none is it exactly
// (`ambiguous` then true).
const std::string* findName(const std::vector<std::string>& names, std::string_view wanted,
                            bool& ambiguous);

// The one of `names` nearest to `wanted`, for "did you mean" when `wanted`
// names none of them: the fewest letters typed, left out, changed or swapped
// with a neighbour (case aside), at most a third of the longer name's
// letters and at least one. "" when no name is that near. The first of equals
// wins.
std::string nearestName(const std::vector<std::string>& names, std::string_view wanted);

// ": did you mean 'NAME'?" for the nearest name, or "".
std::string didYouMean(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace kvhost

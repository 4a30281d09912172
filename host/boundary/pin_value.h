// Pin values: reading a setting's text (a number, or a choice of an
// enumeration's choice list) and writing it into the module's variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pin_description.h"

namespace kvhost {

// One choice of an enumeration pin's choice list "Name=value,Name=value".
struct Choice {
  std::string name;
  int32_t value = 0;
};
// The readable choices of a list; a pair without a name or a whole 32-bit
// value is left out.
std::vector<Choice> parseChoiceList(std::string_view list);

// A value for a pin variable, parsed from text by the pin's data type.
struct PinValue {
  int32_t integer = 0;
  float real = 0.0f;
};

// Reads `text` for `pin`: a float for floatValue; for an enumeration with a
// readable choice list, one of its choices and nothing else: a name (exact
// first, then ignoring case) or the number a choice stands for ("2" for
// Lowest=2); otherwise a whole number in the range of the pin's width (int8
// for byteValue, int32 else). False and `error` naming the text (and the
// choices) when it is none of these.
bool parsePinValue(const PinDescription& pin, const std::string& text, PinValue& value,
                   std::string& error);

// Writes into the module's variable in the width of the pin's data type:
// int8 for byteValue, float for floatValue, int32 for everything else.
// Nothing when the pin has no variable. Copies bytes only, so the variable
// may sit at any alignment.
void writePinValue(const PinDescription& pin, const PinValue& value) noexcept;
// A raw 32-bit setting as a host writes it without text, into description
// `descriptionIndex` of `pins` by the rule above: the whole number itself,
// or as a float for floatValue. False, writing nothing, when there is no
// such description or it has no variable. Allocates nothing: a real-time
// host writes settings with it.
bool writeRawPinValue(const std::vector<PinDescription>& pins, int32_t descriptionIndex,
                      int32_t raw) noexcept;

// Every described input setting (not MIDI or audio) with a variable and a
// readable default-value text gets that value.
void writeDefaultValues(const std::vector<PinDescription>& pins);

}  // namespace kvhost

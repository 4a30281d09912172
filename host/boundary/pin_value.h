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
// Nothing when the pin has no variable.
void writePinValue(const PinDescription& pin, const PinValue& value) noexcept;
// The same rule for a variable and data type kept apart from their
// description, as a real-time host keeps them: `value.integer` cut to int8
// for byteValue, `value.real` for floatValue, `value.integer` else. Nothing
// when `variable` is null. Copies bytes only, so the variable may sit at any
// alignment.
void writePinVariable(void* variable, int32_t dataType, const PinValue& value) noexcept;
// A raw 32-bit setting as a host writes it without text: the whole number
// itself, or as a float for floatValue.
inline PinValue rawPinValue(int32_t raw) noexcept { return PinValue{raw, static_cast<float>(raw)}; }

// Every described input setting (not MIDI or audio) with a variable and a
// readable default-value text gets that value.
void writeDefaultValues(const std::vector<PinDescription>& pins);

}  // namespace kvhost

/*
 * Reads setting text for a pin and writes values into the module's variables. parsePinValue
 * chooses a reading by data type (a float, an enumeration choice, or a bounded whole number) and
 * fills a PinValue. writePinValue copies the field that the type needs. writeRawPinValue feeds it
 * a number without text, and writeDefaultValues feeds it each description's default text.
 */
#include "pin_value.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "text_fields.h"

namespace kvhost {
namespace {

// A choice by name (exact first, then ignoring case) or by its listed value.
bool parseChoice(const PinDescription& pin, const std::vector<Choice>& choices,
                 const std::string& text, PinValue& value, std::string& error) {
  // These are priority passes. An exact name beats a case-insensitive one, and the number pass
  // runs only when no name matched, so a choice named "2" wins over one whose value is 2.
  auto match =
      std::find_if(choices.begin(), choices.end(), [&](const Choice& c) { return c.name == text; });
  if (match == choices.end())
    match = std::find_if(choices.begin(), choices.end(),
                         [&](const Choice& c) { return sameIgnoringCase(c.name, text); });
  long long number = 0;
  if (match == choices.end() && parseInteger(text, number))
    match = std::find_if(choices.begin(), choices.end(),
                         [&](const Choice& c) { return c.value == number; });
  if (match != choices.end()) {
    value.integer = match->value;
    return true;
  }
  std::string names;
  std::vector<std::string> list;
  for (const Choice& choice : choices) {
    names += (names.empty() ? "" : ", ") + choice.name;
    list.push_back(choice.name);
  }
  // For example: "'Hgh' is not a choice of Mode (Low, High)", then any didYouMean suggestion.
  error =
      "'" + text + "' is not a choice of " + pin.name + " (" + names + ")" + didYouMean(list, text);
  return false;
}

}  // namespace

std::vector<Choice> parseChoiceList(std::string_view list) {
  std::vector<Choice> choices;
  for (std::string_view pair : splitText(list, ',')) {
    // rfind takes the last '=', so "a=b=3" gives name "a=b" and value 3. equals > 0 drops a
    // nameless pair such as "=3".
    const size_t equals = pair.rfind('=');
    long long value = 0;
    if (equals != std::string_view::npos && equals > 0 &&
        parseInteger(pair.substr(equals + 1), value) &&
        value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      choices.push_back({std::string(pair.substr(0, equals)), static_cast<int32_t>(value)});
  }
  return choices;
}

bool parsePinValue(const PinDescription& pin, const std::string& text, PinValue& value,
                   std::string& error) {
  if (pin.dataType == kvFloatValue) {
    if (!parseFloat(text, value.real)) {
      error = "'" + text + "' is not a number";
      return false;
    }
    return true;
  }
  // An enumeration whose list yields no readable choice falls through to plain whole-number
  // parsing.
  if (pin.dataType == kvEnumeration && pin.choiceList) {
    const std::vector<Choice> choices = parseChoiceList(*pin.choiceList);
    if (!choices.empty()) return parseChoice(pin, choices, text, value, error);
  }
  long long parsed = 0;
  if (!parseInteger(text, parsed)) {
    float real = 0.0f;
    // The second parse only picks the wording: "1.5" is "not a whole number", while "abc" is "not
    // a number".
    error = "'" + text + "' is not a " + (parseFloat(text, real) ? "whole number" : "number");
    return false;
  }
  // byteValue text "200" fails as outside -128..127. Every other type is checked against the int32
  // range.
  const long long low = pin.dataType == kvByteValue ? std::numeric_limits<int8_t>::min()
                                                    : std::numeric_limits<int32_t>::min();
  const long long high = pin.dataType == kvByteValue ? std::numeric_limits<int8_t>::max()
                                                     : std::numeric_limits<int32_t>::max();
  if (parsed < low || parsed > high) {
    error = "'" + text + "' is out of range for " + pin.name + " (" + std::to_string(low) + ".." +
            std::to_string(high) + ")";
    return false;
  }
  value.integer = static_cast<int32_t>(parsed);
  return true;
}

void writePinValue(const PinDescription& pin, const PinValue& value) noexcept {
  if (pin.variable == nullptr) return;
  switch (pin.dataType) {
    case kvByteValue: {
      // Raw writes reach here unchecked, so a raw 200 on a byteValue pin is stored as -56.
      const auto byte = static_cast<int8_t>(value.integer);
      std::memcpy(pin.variable, &byte, sizeof byte);
      break;
    }
    case kvFloatValue:
      std::memcpy(pin.variable, &value.real, sizeof value.real);
      break;
    default:
      std::memcpy(pin.variable, &value.integer, sizeof value.integer);
      break;
  }
}

bool writeRawPinValue(const std::vector<PinDescription>& pins, int32_t descriptionIndex,
                      int32_t raw) noexcept {
  if (descriptionIndex < 0 || static_cast<size_t>(descriptionIndex) >= pins.size()) return false;
  const PinDescription& pin = pins[static_cast<size_t>(descriptionIndex)];
  if (pin.variable == nullptr) return false;
  // Both fields carry the raw number, so writePinValue picks the one the type needs: 3 is written
  // as integer 3 or float 3.0.
  writePinValue(pin, PinValue{raw, static_cast<float>(raw)});
  return true;
}

void writeDefaultValues(const std::vector<PinDescription>& pins) {
  for (const PinDescription& pin : pins) {
    if (pin.direction != kvPinInput || pin.variable == nullptr || !pin.defaultValue) continue;
    // MIDI and audio pins are skipped even when they have a default. A default that fails to parse
    // is dropped silently, because its error text is discarded.
    if (pin.dataType == kvMidi || pin.dataType == kvAudio) continue;
    PinValue value;
    std::string ignored;
    if (parsePinValue(pin, *pin.defaultValue, value, ignored)) writePinValue(pin, value);
  }
}

}  // namespace kvhost

// A module's pins as data: one row per pin description, in description order,
// and the helpers that answer describePin from the rows and give the setting
// variables their defaults.
//
//   const KVPinRow<Module> Module::pinRows[pinCount] = {
//       {"MIDI In", kvPinInput, kvMidi},
//       {.name = "Amount", .direction = kvPinInput, .dataType = kvInteger,
//        .defaultValue = kvDefault<12>, .variable = &Module::amount, .range = kvRange<0, 24>},
//   };
//   bool Module::describePin(int32_t index, KVPinProperties& properties) noexcept {
//     return kvDescribePinRow(pinRows, *this, index, properties);
//   }
//
// A setting's default is written once, as a number (kvDefault<12>): the text
// the host reads ("12") is made from it at compile time, and kvSetPinDefaults
// stores the number in the row's variable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary.h"

// A pin's default: the text a description carries and, when it is a number,
// that number for the variable.
struct KVPinDefault {
  const char* text = nullptr;
  int32_t number = 0;
  bool isNumber = false;
};

namespace kv_pin_rows {

// The decimal text of N, in static storage.
template <int32_t N>
struct DecimalText {
  char text[12] = {};  // "-2147483648" and its NUL
  constexpr DecimalText() noexcept {
    char digits[10] = {};
    int count = 0;
    // 64 bits hold the magnitude of every int32_t, that of INT32_MIN included.
    int64_t rest = N < 0 ? -static_cast<int64_t>(N) : static_cast<int64_t>(N);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    int at = 0;
    if (N < 0) text[at++] = '-';
    while (count > 0) text[at++] = digits[--count];
  }
};
template <int32_t N>
inline constexpr DecimalText<N> decimalText{};

constexpr bool sameText(const char* a, const char* b) noexcept {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
static_assert(sameText(decimalText<0>.text, "0") && sameText(decimalText<36>.text, "36") &&
              sameText(decimalText<-2147483647 - 1>.text, "-2147483648"));

}  // namespace kv_pin_rows

// A numeric default: the number N and its decimal text.
template <int32_t N>
inline constexpr KVPinDefault kvDefault{kv_pin_rows::decimalText<N>.text, N, true};

// A default given only as text (a variable is not set from it).
constexpr KVPinDefault kvDefaultText(const char* text) noexcept { return {text, 0, false}; }

// The values that make sense for an integer setting, for a host that shows
// it as a control (a plug-in host's slider, a number field). It does not
// cross the boundary and the module does not enforce it: the variable takes
// whatever the host writes.
struct KVPinRange {
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool given = false;
};
template <int32_t Minimum, int32_t Maximum>
inline constexpr KVPinRange kvRange{Minimum, Maximum, true};

// One pin description. Fields left out are not written into the record; a
// row names the fields it gives (C++20 designated initializers), in this
// order. The variable is a 32-bit member: the width the host writes for an
// enumeration or an integer setting (boundary.h), and room enough for a
// byteValue's or a floatValue's; a narrower member does not compile.
template <class M>
struct KVPinRow {
  const char* name;
  int32_t direction;  // KVPinDirection
  int32_t dataType;   // KVPinDataType
  KVPinDefault defaultValue = {};
  const char* choiceList = nullptr;  // "Name=value,Name=value", for an enumeration
  int32_t M::*variable = nullptr;    // the member that holds the pin's value
  int32_t flags = 0;                 // KVPinFlags bits
  KVPinRange range = {};             // for an integer setting
};

// Answers a description request from the rows: for an index inside them
// (compared unsigned, so a negative one is outside) writes the row's name,
// direction and data type, and its variable, default text, choice list and
// flags where the row gives them, and answers true. Any other index answers
// false and leaves the record untouched.
template <class M, std::size_t N>
bool kvDescribePinRow(const KVPinRow<M> (&rows)[N], M& module, int32_t index,
                      KVPinProperties& properties) noexcept {
  static_assert(N <= static_cast<std::size_t>(kvMaxPinDescriptions));
  const auto at = static_cast<uint32_t>(index);
  if (at >= N) return false;
  const KVPinRow<M>& row = rows[at];
  properties.name = row.name;
  properties.direction = row.direction;
  properties.dataType = row.dataType;
  if (row.variable != nullptr) properties.variable = &(module.*row.variable);
  if (row.defaultValue.text != nullptr) properties.defaultValue = row.defaultValue.text;
  if (row.choiceList != nullptr) properties.choiceList = row.choiceList;
  if (row.flags != 0) properties.flags = row.flags;
  return true;
}

// Stores each numeric default in its row's variable. A module's constructor
// calls it, so the variables hold their defaults until the host writes them.
template <class M, std::size_t N>
void kvSetPinDefaults(const KVPinRow<M> (&rows)[N], M& module) noexcept {
  for (const KVPinRow<M>& row : rows) {
    if (row.variable != nullptr && row.defaultValue.isNumber) {
      module.*row.variable = row.defaultValue.number;
    }
  }
}

// The range a row gives for description `index`. False, and nothing
// written, for an index outside the rows or a row without one.
template <class M, std::size_t N>
bool kvPinRowRange(const KVPinRow<M> (&rows)[N], int32_t index, int32_t& minimum,
                   int32_t& maximum) noexcept {
  const auto at = static_cast<uint32_t>(index);
  if (at >= N || !rows[at].range.given) return false;
  minimum = rows[at].range.minimum;
  maximum = rows[at].range.maximum;
  return true;
}

// The pin table as the host numbers it after open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pin_description.h"

namespace kvhost {

// A table position: which description (if any) it came from.
struct TablePosition {
  int32_t descriptionIndex = -1;  // -1: unbound
  bool duplicate = false;         // a copy made by autoDuplicate (no variable)
};

// The table a module builds when open is answered `pinCount` pins: the
// descriptions that take a position (kvTakesTablePosition) fill it in order
// until it is full; then a last description that fills the table
// (kvFillsTable) fills the rest with copies, and any rest stays unbound. No
// table (empty) for a count of 0 or less or above kvMaxPinCount.
std::vector<TablePosition> layoutPinTable(const std::vector<PinDescription>& descriptions,
                                          int32_t pinCount);

// The name of the description behind table position `pin`, as a host shows
// a pin to the user; "?" for a position outside the table or unbound.
std::string pinNameAt(const std::vector<TablePosition>& table,
                      const std::vector<PinDescription>& descriptions, int32_t pin);

// The pins of one direction a user names, as `kvhost run --only`, `kvhost
// live --in PIN=PORT` and `--out PIN=PORT` take them: the table positions of
// the pins of `direction` called `wanted` (exactly, or but for case when no
// pin is called it exactly and the pins it names so share one name), or the
// one position `wanted` gives as a decimal number, in table order; with
// `midiOnly`, MIDI pins alone count. Empty when none is named, and then
// `known` lists the names of the pins that count ("Zone 1, Zone 2") and
// `nearest` is ": did you mean 'Zone 1'?" when one is near what was typed
// (didYouMean), else "", for the line that says so.
std::vector<int32_t> pinsNamed(const std::vector<TablePosition>& table,
                               const std::vector<PinDescription>& descriptions,
                               const std::string& wanted, int32_t direction, bool midiOnly,
                               std::string& known, std::string& nearest);

}  // namespace kvhost

/*
 * Lays out the pin table a module builds on open, and resolves what a user types into table
 * positions. layoutPinTable assigns positions from the descriptions. pinNameAt and pinsNamed read
 * positions back through descriptionIndex, so they need the same descriptions vector that built
 * the table.
 */
#include "pin_table.h"

#include "text_fields.h"

namespace kvhost {

std::vector<TablePosition> layoutPinTable(const std::vector<PinDescription>& descriptions,
                                          int32_t pinCount) {
  std::vector<TablePosition> table;
  if (pinCount <= 0 || pinCount > kvMaxPinCount) return table;
  table.resize(static_cast<size_t>(pinCount));
  size_t made = 0;
  // Descriptions without the position flag are skipped but keep their own index. Descriptions A, B
  // (no position) and C with pinCount 3 give position 0 to A (0) and position 1 to C (2), and
  // position 2 stays unbound.
  for (size_t i = 0; i < descriptions.size() && made < table.size(); ++i) {
    if (!kvTakesTablePosition(descriptions[i].flags)) continue;
    table[made++].descriptionIndex = static_cast<int32_t>(i);
  }
  // Only the last description can fill, and every copy points at it. In the example above with C
  // fillable, position 2 becomes {2, true}.
  if (made < table.size() && !descriptions.empty() && kvFillsTable(descriptions.back().flags)) {
    for (; made < table.size(); ++made)
      table[made] = {static_cast<int32_t>(descriptions.size() - 1), true};
  }
  return table;
}

std::string pinNameAt(const std::vector<TablePosition>& table,
                      const std::vector<PinDescription>& descriptions, int32_t pin) {
  if (pin < 0 || static_cast<size_t>(pin) >= table.size()) return "?";
  const int32_t description = table[static_cast<size_t>(pin)].descriptionIndex;
  if (description < 0 || static_cast<size_t>(description) >= descriptions.size()) return "?";
  return descriptions[static_cast<size_t>(description)].name;
}

std::vector<int32_t> pinsNamed(const std::vector<TablePosition>& table,
                               const std::vector<PinDescription>& descriptions,
                               const std::string& wanted, int32_t direction, bool midiOnly,
                               std::string& known, std::string& nearest) {
  std::vector<int32_t> positions;
  std::vector<std::string> names;  // of each position that counts
  for (size_t p = 0; p < table.size(); ++p) {
    const int32_t d = table[p].descriptionIndex;
    if (d < 0 || static_cast<size_t>(d) >= descriptions.size()) continue;
    const PinDescription& pin = descriptions[static_cast<size_t>(d)];
    if (pin.direction != direction || (midiOnly && pin.dataType != kvMidi)) continue;
    positions.push_back(static_cast<int32_t>(p));
    names.push_back(pin.name);
  }
  bool ambiguous = false;
  // A pin matches by the name findName chose, or by its position typed as plain decimal. "3" finds
  // position 3, but "03" does not.
  const std::string* name = findName(names, wanted, ambiguous);
  std::vector<int32_t> found;
  for (size_t i = 0; i < positions.size(); ++i)
    if ((name != nullptr && names[i] == *name) || std::to_string(positions[i]) == wanted)
      found.push_back(positions[i]);
  known.clear();
  nearest.clear();
  // known and nearest are filled only when nothing matched, so a successful call leaves both
  // empty.
  if (found.empty()) {
    for (const std::string& pinName : names) known += (known.empty() ? "" : ", ") + pinName;
    nearest = didYouMean(names, wanted);
  }
  return found;
}

}  // namespace kvhost

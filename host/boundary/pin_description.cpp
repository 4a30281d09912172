/*
 * Turns a module's pin descriptions into host-side PinDescription values. askPinDescriptions calls
 * dispatcher opcode 6 with index 0, 1, 2 … on a zeroed record until the module answers 0 or the
 * cap is reached. describePins converts each record, numbering it by its place in that sequence.
 * The name helpers map direction and data-type codes to the short words a host prints.
 */
#include "pin_description.h"

#include <cstring>

namespace kvhost {

PinDescription toPinDescription(int32_t descriptionIndex, const KVPinProperties& record) {
  PinDescription pin;
  pin.descriptionIndex = descriptionIndex;
  // A null name becomes empty, while null default and choice texts stay absent, so callers can
  // tell no default from an empty one.
  pin.name = record.name != nullptr ? record.name : "";
  pin.direction = record.direction;
  pin.dataType = record.dataType;
  if (record.defaultValue != nullptr) pin.defaultValue = record.defaultValue;
  if (record.choiceList != nullptr) pin.choiceList = record.choiceList;
  pin.flags = record.flags;
  pin.variable = record.variable;
  return pin;
}

std::vector<KVPinProperties> askPinDescriptions(
    const std::function<int32_t(int32_t index, KVPinProperties& record)>& ask) {
  std::vector<KVPinProperties> records;
  for (int32_t i = 0; i < kvMaxPinDescriptions; ++i) {
    KVPinProperties record;
    // Zeroed so that any field the module leaves unset reads as 0 or null, not indeterminate.
    std::memset(&record, 0, sizeof record);
    // A zero answer ends the list and its record is not kept: three accepted calls and a refusal
    // give three records.
    if (ask(i, record) == 0) break;
    records.push_back(record);
  }
  return records;
}

std::vector<KVPinProperties> askPinDescriptions(KVModuleDescriptor* descriptor) {
  return askPinDescriptions([descriptor](int32_t index, KVPinProperties& record) {
    return descriptor->dispatcher(descriptor, kvDescribePin, index, 0, &record, 0.0f);
  });
}

std::vector<PinDescription> describePins(KVModuleDescriptor* descriptor) {
  const std::vector<KVPinProperties> records = askPinDescriptions(descriptor);
  std::vector<PinDescription> pins;
  for (size_t i = 0; i < records.size(); ++i)
    pins.push_back(toPinDescription(static_cast<int32_t>(i), records[i]));
  return pins;
}

const char* pinDirectionName(int32_t direction) {
  return direction == kvPinInput ? "input" : direction == kvPinOutput ? "output" : "other";
}

const char* pinDataTypeName(int32_t dataType) {
  switch (dataType) {
    case kvEnumeration:
      return "enumeration";
    case kvMidi:
      return "midi";
    case kvByteValue:
      return "byte";
    case kvAudio:
      return "audio";
    case kvFloatValue:
      return "float";
    case kvInteger:
      return "integer";
    default:
      return "other";
  }
}

}  // namespace kvhost

/*
 * Checks what a module library hands the host by comparing record fields with the SDK constants
 * and by comparing byte copies of records taken before and after a call, so that writes the host
 * never asked for are caught. Each function stops at the first broken rule and returns only that
 * message, so the order of the checks decides which fault gets reported. The full descriptor check
 * runs the header check first, and the list check runs the single-description check on each entry
 * while collecting names in a set.
 */
#include "boundary_rules.h"

#include <cstring>
#include <set>

#include "pin_value.h"
#include "trace_text.h"

namespace kvhost {

std::string propertiesProblem(int32_t index, int32_t result, const KVModuleProperties& before,
                              const KVModuleProperties& after) {
  // Every message from this function begins with the call and its index, so a finding points at
  // the exact query.
  const std::string call = "getModuleProperties(" + std::to_string(index) + ")";
  if (after.sdkVersion != kvSdkVersion) {
    return call + " set sdkVersion " + std::to_string(after.sdkVersion) + ", not " +
           std::to_string(kvSdkVersion);
  }
  if (after.hostWord1 != before.hostWord1 || after.hostWord2 != before.hostWord2)
    return call + " wrote the host's words";
  // memcmp compares every byte of the record, so a change to any field other than sdkVersion is
  // reported, even one that leaves a text pointer equal in meaning.
  if (index != 0) {
    if (result != 0) return call + " returned " + std::to_string(result) + ", not 0";
    KVModuleProperties untouched = before;
    untouched.sdkVersion = kvSdkVersion;
    if (std::memcmp(&after, &untouched, sizeof after) != 0)
      return call + " wrote more than sdkVersion";
    return "";
  }
  // The remaining checks read the texts, so they run only after the result is 1.
  if (result != 1) return call + " returned " + std::to_string(result) + ", not 1";
  if (after.name == nullptr || after.identifier == nullptr || after.helpText == nullptr)
    return call + " left a text null";
  if (*after.name == '\0') return call + " gave an empty name";
  // The comparison is case-sensitive: a name "Solo" with the identifier "solo" fails here.
  if (std::strcmp(after.name, after.identifier) != 0) {
    return "identifier \"" + std::string(after.identifier) + "\" differs from name \"" +
           after.name + "\"";
  }
  return "";
}

std::string descriptorHeaderProblem(const KVModuleDescriptor& d) {
  if (d.magic != kvDescriptorMagic) {
    return "descriptor magic " + wordText(static_cast<uint32_t>(d.magic)) + ", not " +
           wordText(static_cast<uint32_t>(kvDescriptorMagic));
  }
  if (d.version != kvDescriptorVersion) {
    return "descriptor version " + std::to_string(d.version) + ", not " +
           std::to_string(kvDescriptorVersion);
  }
  return "";
}

std::string descriptorProblem(const KVModuleDescriptor& d, intptr_t hostData) {
  // The header comes first, so a record that is not a descriptor is reported as such before any of
  // its other fields are looked at.
  if (std::string header = descriptorHeaderProblem(d); !header.empty()) return header;
  if (d.hostData != hostData) {
    return "descriptor hostData " + std::to_string(d.hostData) + ", not the " +
           std::to_string(hostData) + " given";
  }
  if (d.object == nullptr || d.dispatcher == nullptr || d.process == nullptr || d.event == nullptr)
    return "descriptor leaves object, dispatcher, process or event null";
  // All five host words must be 0.
  if (d.hostWord != 0 || d.hostWords[0] != 0 || d.hostWords[1] != 0 || d.hostWords[2] != 0 ||
      d.hostWords[3] != 0)
    return "descriptor's host words are not 0";
  return "";
}

std::string descriptionProblem(const PinDescription& pin) {
  const std::string which = "description " + std::to_string(pin.descriptionIndex);
  if (pin.name.empty()) return which + " has no name";
  if (pin.direction != kvPinInput && pin.direction != kvPinOutput)
    return which + " has direction " + std::to_string(pin.direction);
  // A choice list counts as unreadable when parseChoiceList yields no entries.
  if (pin.dataType == kvEnumeration) {
    if (!pin.choiceList) return which + " is an enumeration without a choice list";
    if (parseChoiceList(*pin.choiceList).empty())
      return which + " has the unreadable choice list \"" + *pin.choiceList + "\"";
  }
  // A default is only parsed when there is a variable to write it to; a description with a default
  // but no variable passes.
  if (pin.defaultValue && pin.variable != nullptr) {
    PinValue value;
    std::string error;
    if (!parsePinValue(pin, *pin.defaultValue, value, error))
      return which + " has a default the host cannot read: " + error;
  }
  return "";
}

std::string descriptionsProblem(const std::vector<PinDescription>& pins) {
  std::set<std::string> names;
  for (const PinDescription& pin : pins) {
    if (std::string problem = descriptionProblem(pin); !problem.empty()) return problem;
    // The first description keeps the name and the later one is reported. Names are compared
    // exactly, so "Mode" and "mode" do not clash here.
    if (!names.insert(pin.name).second) {
      return "description " + std::to_string(pin.descriptionIndex) + " repeats the name \"" +
             pin.name + "\"";
    }
  }
  return "";
}

std::string refusedDescriptionProblem(int32_t index, int32_t result, const KVPinProperties& before,
                                      const KVPinProperties& after) {
  if (result != 0) {
    return "description " + std::to_string(index) + " was given (result " + std::to_string(result) +
           ") where it should be refused";
  }
  // The refused record must match the copy taken before the call byte for byte.
  if (std::memcmp(&before, &after, sizeof before) != 0)
    return "refusing description " + std::to_string(index) + " wrote the record";
  return "";
}

std::string processFunctionInfoProblem(const KVProcessFunctionInfo* info,
                                       const KVModuleDescriptor& descriptor) {
  if (info == nullptr) return "opcode 13 gave no record";
  // All four fields are checked together, and the message shows the values actually received.
  if (info->one != 1 || info->size != static_cast<int32_t>(sizeof(KVProcessFunction)) ||
      info->zero != 0 || info->function == nullptr) {
    return "opcode 13 record {" + std::to_string(info->one) + ", " + std::to_string(info->size) +
           ", function, " + std::to_string(info->zero) + "} is not {1, " +
           std::to_string(sizeof(KVProcessFunction)) + ", function, 0}";
  }
  const KVProcessFunction& f = *info->function;
  // The routine is compared with descriptor.process as it stands at the time of the check, so the
  // record must follow any change of process function.
  if (f.routine != descriptor.process || f.adjust != 0 || f.extra1 != 0 || f.extra2 != 0)
    return "opcode 13 names a process function other than the descriptor's";
  return "";
}

std::string sentPinProblem(const std::vector<TablePosition>& table,
                           const std::vector<PinDescription>& pins, int32_t pin) {
  // With a table of 4 pins, pin 4 or pin -1 fails here.
  if (pin < 0 || static_cast<size_t>(pin) >= table.size())
    return "outside the table of " + std::to_string(table.size()) + " pins";
  const TablePosition& position = table[static_cast<size_t>(pin)];
  // A negative or out-of-range description index at a table position counts as unbound.
  if (position.descriptionIndex < 0 ||
      static_cast<size_t>(position.descriptionIndex) >= pins.size())
    return "an unbound table position";
  const PinDescription& description = pins[static_cast<size_t>(position.descriptionIndex)];
  if (description.direction != kvPinOutput) return "the input pin \"" + description.name + "\"";
  return "";
}

}  // namespace kvhost

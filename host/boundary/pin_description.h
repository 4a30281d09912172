// Asking a module object for its pin descriptions (dispatcher opcode 6).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boundary.h"

namespace kvhost {

// One pin description, as dispatcher opcode 6 gave it (record cleared first).
struct PinDescription {
  int32_t descriptionIndex = 0;
  std::string name;
  int32_t direction = 0;
  int32_t dataType = 0;
  std::optional<std::string> defaultValue;
  std::optional<std::string> choiceList;
  int32_t flags = 0;
  void* variable = nullptr;
};

PinDescription toPinDescription(int32_t descriptionIndex, const KVPinProperties& record);

// Asks for descriptions 0, 1, 2 ... through `ask` (which makes the opcode 6
// call and returns its result), clearing each record first, until one is
// refused or kvMaxPinDescriptions were given. The records as the module
// filled them.
std::vector<KVPinProperties> askPinDescriptions(
    const std::function<int32_t(int32_t index, KVPinProperties& record)>& ask);
// The same, straight through the descriptor's dispatcher.
std::vector<KVPinProperties> askPinDescriptions(KVModuleDescriptor* descriptor);

// The descriptor's descriptions, read into PinDescriptions.
std::vector<PinDescription> describePins(KVModuleDescriptor* descriptor);

// The words a host shows for a pin's direction ("input", "output", else
// "other") and data type ("midi", "integer", "enumeration", "byte",
// "audio", "float", else "other").
const char* pinDirectionName(int32_t direction);
const char* pinDataTypeName(int32_t dataType);

}  // namespace kvhost

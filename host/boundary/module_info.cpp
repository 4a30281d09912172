/*
 * Reads index 0's properties from the library into a ModuleInfo, accepting only an answer of
 * exactly 1.
 */
#include "module_info.h"

namespace kvhost {

bool readModuleInfo(const ModuleLibrary& library, ModuleInfo& info, std::string& error) {
  KVModuleProperties properties{};
  if (library.getModuleProperties()(0, &properties) != 1) {
    error = "'" + library.path() + "' describes no module at index 0";
    return false;
  }
  // A null text becomes an empty string rather than being copied.
  info.name = properties.name != nullptr ? properties.name : "";
  info.identifier = properties.identifier != nullptr ? properties.identifier : "";
  info.helpText = properties.helpText != nullptr ? properties.helpText : "";
  return true;
}

}  // namespace kvhost

// The module's texts, as getModuleProperties gives them for index 0.
#pragma once

#include <string>

#include "module_library.h"

namespace kvhost {

struct ModuleInfo {
  std::string name;
  std::string identifier;
  std::string helpText;
};

// Asks for index 0; false (and `error` set) when the library refuses.
bool readModuleInfo(const ModuleLibrary& library, ModuleInfo& info, std::string& error);

}  // namespace kvhost

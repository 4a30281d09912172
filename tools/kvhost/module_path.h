// Finding a module library from what the user typed.
#pragma once

#include <memory>
#include <string>

#include "module_library.h"

namespace kvhost {

// A MODULE argument: a path, or a bare name looked up (with and without the
// library suffix, .so or .kvm) in modules/ beside this executable, beside the
// executable itself (as in a release folder), on Linux in lib/rv-modules/
// under its prefix (../lib/rv-modules from its folder: /usr/lib/rv-modules
// for /usr/bin/kvhost) and then in each folder of KVHOST_MODULE_PATH. Throws
// BadInput when there is none.
std::string resolveModule(const std::string& name);

// Resolves and loads; throws BadInput naming the problem.
std::unique_ptr<ModuleLibrary> loadModule(const std::string& name);

}  // namespace kvhost

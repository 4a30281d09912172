// Loading a module library and finding its two exports.
#pragma once

#include <memory>
#include <string>

#include "boundary.h"

namespace kvhost {

class ModuleLibrary {
 public:
  // Loads the library at `path` (dlopen / LoadLibrary) and finds both exports.
  // On failure returns null and sets `error` to one line naming the problem
  // and the path: a missing file, a file that is not a library, a missing
  // export.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
  // The two entries of modules linked into this binary (an adapter that
  // holds its modules itself and serves index i as its i-th module); `name`
  // stands for the path in messages. Null when either entry is null.
  static std::unique_ptr<ModuleLibrary> linked(const std::string& name,
                                               KVGetModulePropertiesFunction getModuleProperties,
                                               KVMakeModuleFunction makeModule);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& path() const { return path_; }
  KVGetModulePropertiesFunction getModuleProperties() const { return getModuleProperties_; }
  KVMakeModuleFunction makeModule() const { return makeModule_; }

 private:
  ModuleLibrary() = default;
  std::string path_;
  void* handle_ = nullptr;
  KVGetModulePropertiesFunction getModuleProperties_ = nullptr;
  KVMakeModuleFunction makeModule_ = nullptr;
};

}  // namespace kvhost

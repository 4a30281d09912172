// The library's two exports, getModuleProperties and makeModule, are defined
// once in entry_points.cpp for every module library. What differs between
// libraries, the module class and its texts, a module states once with
// KV_REGISTER_MODULE, which also puts it in the binary's table of module
// types (module_registry.h), so that an adapter can link several modules
// into one binary.
#pragma once

#include <cstdint>
#include <new>

#include "boundary.h"
#include "module_registry.h"

// Index 0 describes the library's module type (the one it registered):
// name, identifier and helpText. Every index gets sdkVersion.
KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept;
// Index 0, kind 1 makes an object of the library's module type and returns
// its descriptor; anything else, or a failed allocation, returns null.
KV_EXPORT KVModuleDescriptor* KV_CALL makeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept;

// Makes an object of a module class: through its static create when it has
// one (KVModule<M> does: it also gives the settings their defaults), else
// with new from the host callback and hostData. Null when allocation fails.
template <class M>
KVModule_base* kvCreateModule(KVHostCallback hostCallback, intptr_t hostData) noexcept {
  if constexpr (requires { M::create(hostCallback, hostData); }) {
    return M::create(hostCallback, hostData);
  } else {
    return new (std::nothrow) M(hostCallback, hostData);
  }
}

// Registers a module type: its class (constructed from the host callback and
// hostData), its name, which is also its identifier, and its help text. Both
// texts are string literals, so they live as long as the binary. A class
// with a public static describeRange(index, minimum, maximum) gives its
// integer settings' ranges with it (kvPinRowRange answers it from the pin
// rows). Used once per module, at namespace scope in the module's source
// (the class in a namespace of its own, so that modules can share a binary):
//
//   KV_REGISTER_MODULE(solonote::Module, "rv_Solonote", "https://...");
#define KV_REGISTER_MODULE(ModuleClass, moduleName, moduleHelpText)                              \
  namespace {                                                                                    \
  KVModule_base* kvCreateRegisteredModule(KVHostCallback callback, intptr_t hostData) noexcept { \
    return kvCreateModule<ModuleClass>(callback, hostData);                                      \
  }                                                                                              \
  constexpr KVModuleType kvRegisteredModuleType{                                                 \
      moduleName, moduleHelpText, &kvCreateRegisteredModule, &kvSettingRangeOf<ModuleClass>};    \
  const KVModuleRegistration kvModuleRegistration{kvRegisteredModuleType};                       \
  }                                                                                              \
  static_assert(true, "a semicolon follows the registration")

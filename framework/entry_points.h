// The library's two exports, getModuleProperties and makeModule, are defined
// once in entry_points.cpp for every module library. What differs between
// libraries, the Module class and its texts, a library states once with
// KV_REGISTER_MODULE.
#pragma once

#include <cstdint>
#include <new>

#include "boundary.h"

class KVModule_base;

// Makes the library's Module on the heap (new (std::nothrow)); null on failure.
KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept;

// Sets the record's name, identifier and helpText and touches no other field.
bool describeModule(KVModuleProperties& properties) noexcept;

KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept;
KV_EXPORT KVModuleDescriptor* KV_CALL makeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept;

// Registers the library's one module type: its class (constructed from the
// host callback and hostData), its name, which is also its identifier, and
// its help text. Both texts are string literals, so they live as long as the
// library. Used once, at namespace scope, in the module's source:
//
//   KV_REGISTER_MODULE(Module, "rv_Solonote", "https://...");
#define KV_REGISTER_MODULE(ModuleClass, moduleName, moduleHelpText)                  \
  KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept { \
    return new (std::nothrow) ModuleClass(callback, hostData);                       \
  }                                                                                  \
  bool describeModule(KVModuleProperties& properties) noexcept {                     \
    static constexpr char name[] = moduleName;                                       \
    properties.name = name;                                                          \
    properties.identifier = name;                                                    \
    properties.helpText = moduleHelpText;                                            \
    return true;                                                                     \
  }                                                                                  \
  static_assert(true, "a semicolon follows the registration")

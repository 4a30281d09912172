// The library's two exports, getModuleProperties and makeModule, are defined
// once in entry_points.cpp for every module library. What differs between
// libraries is supplied by the module through these two functions.
#pragma once

#include <cstdint>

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

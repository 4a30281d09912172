#include "module_registry.h"

#include <cstring>

#include "module_base.h"

namespace {

// The registrations, newest first. Zero before any registration runs: it is
// constant-initialised, so it never depends on the order in which the
// binary's parts are initialised.
const KVModuleRegistration* registered = nullptr;

bool before(const KVModuleType& a, const KVModuleType& b) noexcept {
  return std::strcmp(a.name, b.name) < 0;
}

// The type's name, identifier (the same text) and help text; no other field.
void describeModuleType(const KVModuleType& type, KVModuleProperties& properties) noexcept {
  properties.name = type.name;
  properties.identifier = type.name;
  properties.helpText = type.helpText;
}

}  // namespace

KVModuleRegistration::KVModuleRegistration(const KVModuleType& registeredType) noexcept
    : type(registeredType), next(registered) {
  registered = this;
}

int32_t kvModuleTypeCount() noexcept {
  int32_t count = 0;
  for (const KVModuleRegistration* r = registered; r != nullptr; r = r->next) ++count;
  return count;
}

// A binary holds a handful of types, so the index-th in name order is found
// by counting, without a sorted copy.
const KVModuleType* kvModuleTypeAt(int32_t index) noexcept {
  for (const KVModuleRegistration* r = registered; r != nullptr; r = r->next) {
    int32_t earlier = 0;
    for (const KVModuleRegistration* o = registered; o != nullptr; o = o->next) {
      if (before(o->type, r->type)) ++earlier;
    }
    if (earlier == index) return &r->type;
  }
  return nullptr;
}

const KVModuleType* kvFindModuleType(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  for (const KVModuleRegistration* r = registered; r != nullptr; r = r->next) {
    if (std::strcmp(r->type.name, name) == 0) return &r->type;
  }
  return nullptr;
}

int32_t KV_CALL kvRegistryModuleProperties(int32_t index, KVModuleProperties* properties) noexcept {
  if (properties == nullptr) return 0;
  properties->sdkVersion = kvSdkVersion;
  const KVModuleType* type = kvModuleTypeAt(index);
  if (type == nullptr) return 0;
  describeModuleType(*type, *properties);
  return 1;
}

KVModuleDescriptor* KV_CALL kvRegistryMakeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept {
  const KVModuleType* type = kvModuleTypeAt(index);
  if (type == nullptr || kind != kvModuleKindProcessing) return nullptr;
  KVModule_base* object = type->create(callback, hostData);
  return object == nullptr ? nullptr : object->getDescriptor();
}

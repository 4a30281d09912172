// The module types a binary holds. Each module's source registers its type
// once with KV_REGISTER_MODULE (entry_points.h); registration happens while
// the binary loads, before any entry is called, and allocates nothing. A
// module library holds one type, which its two exports serve; an adapter
// that links several modules into one binary (a plug-in bundle, a web
// build) lists the types here and creates objects from them.
#pragma once

#include <cstdint>

#include "boundary.h"

class KVModule_base;

// One module type: its name (also its identifier, unique in the binary), its
// help text (both constant texts that live as long as the binary) and how to
// make an object.
struct KVModuleType {
  const char* name;
  const char* helpText;
  // Makes an object on the heap (new (std::nothrow)); null on failure.
  KVModule_base* (*create)(KVHostCallback callback, intptr_t hostData) noexcept;
  // The range of the integer setting described at `descriptionIndex`, for a
  // host that shows settings as controls; false when the module gives none.
  bool (*settingRange)(int32_t descriptionIndex, int32_t& minimum, int32_t& maximum) noexcept;
};

// The settingRange of a module class: its public static describeRange when
// it has one, else none.
template <class M>
bool kvSettingRangeOf(int32_t index, int32_t& minimum, int32_t& maximum) noexcept {
  if constexpr (requires { M::describeRange(index, minimum, maximum); }) {
    return M::describeRange(index, minimum, maximum);
  } else {
    (void)index, (void)minimum, (void)maximum;
    return false;
  }
}

// Adds a type to the binary's table while the binary loads. One static
// object per type, made by KV_REGISTER_MODULE; the type must outlive it.
class KVModuleRegistration {
 public:
  explicit KVModuleRegistration(const KVModuleType& type) noexcept;
  KVModuleRegistration(const KVModuleRegistration&) = delete;
  KVModuleRegistration& operator=(const KVModuleRegistration&) = delete;

 private:
  friend int32_t kvModuleTypeCount() noexcept;
  friend const KVModuleType* kvModuleTypeAt(int32_t index) noexcept;
  friend const KVModuleType* kvFindModuleType(const char* name) noexcept;
  const KVModuleType& type;
  const KVModuleRegistration* next;
};

// How many types the binary holds.
int32_t kvModuleTypeCount() noexcept;
// The type at `index`, 0 to count - 1, in the order of their names (byte by
// byte), whatever order the binary loaded them in; null outside that range.
const KVModuleType* kvModuleTypeAt(int32_t index) noexcept;
// The type of that name, or null.
const KVModuleType* kvFindModuleType(const char* name) noexcept;

// The table as the two entries of one library that holds every type: index
// i is kvModuleTypeAt(i). An adapter hands them to its host
// (kvhost::ModuleLibrary::linked) to make and drive the modules linked into
// it as a host drives any library's. Properties answer 0 for an index
// outside the table (after writing the SDK version); makeModule answers null
// there and for any kind but kvModuleKindProcessing.
int32_t KV_CALL kvRegistryModuleProperties(int32_t index, KVModuleProperties* properties) noexcept;
KVModuleDescriptor* KV_CALL kvRegistryMakeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept;

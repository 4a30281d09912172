#include "entry_points.h"

#include "module_base.h"

#if defined(_WIN32)
#include <windows.h>

// The library's entry routine: success for every notification, nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

// A module library registers one type; it is the library's module, at index 0
// of the table of module types.
KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept {
  if (index == 0) return kvRegistryModuleProperties(0, properties);
  if (properties != nullptr) properties->sdkVersion = kvSdkVersion;
  return 0;
}

KV_EXPORT KVModuleDescriptor* KV_CALL makeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept {
  return index == 0 ? kvRegistryMakeModule(0, kind, callback, hostData) : nullptr;
}

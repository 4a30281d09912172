#include "entry_points.h"

#include "module_base.h"

#if defined(_WIN32)
#include <windows.h>

// The library's entry routine: success for every notification, nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

// A module library registers one type; it is the library's module, at index 0.
KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept {
  if (properties == nullptr) return 0;
  properties->sdkVersion = kvSdkVersion;
  const KVModuleType* type = kvModuleTypeAt(0);
  if (index != 0 || type == nullptr) return 0;
  kvDescribeModuleType(*type, *properties);
  return 1;
}

KV_EXPORT KVModuleDescriptor* KV_CALL makeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept {
  const KVModuleType* type = kvModuleTypeAt(0);
  if (index != 0 || kind != kvModuleKindProcessing || type == nullptr) return nullptr;
  KVModule_base* module = type->create(callback, hostData);
  return module == nullptr ? nullptr : module->getDescriptor();
}

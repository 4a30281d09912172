#include "entry_points.h"

#include "module_base.h"

#if defined(_WIN32)
#include <windows.h>

// The library's entry routine: success for every notification, nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept {
  if (properties == nullptr) return 0;
  properties->sdkVersion = kvSdkVersion;
  if (index != 0) return 0;
  describeModule(*properties);
  return 1;
}

KV_EXPORT KVModuleDescriptor* KV_CALL makeModule(int32_t index, int32_t kind,
                                                 KVHostCallback callback,
                                                 intptr_t hostData) noexcept {
  if (index != 0 || kind != kvModuleKindProcessing) return nullptr;
  KVModule_base* module = createModule(callback, hostData);
  return module == nullptr ? nullptr : module->getDescriptor();
}

// A library that exports getModuleProperties but not makeModule: the host
// must refuse it with a clear message.
#include "boundary.h"

KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index,
                                              KVModuleProperties* properties) noexcept {
  if (properties == nullptr) return 0;
  properties->sdkVersion = kvSdkVersion;
  return index == 0 ? 1 : 0;
}

// A library that exports getModuleProperties but not makeModule.
#include "boundary.h"

KV_EXPORT int32_t KV_CALL getModuleProperties(int32_t index, KVModuleProperties* properties) {
  properties->sdkVersion = kvSdkVersion;
  if (index != 0) return 0;
  properties->name = properties->identifier = "kvhost_no_export";
  properties->helpText = "";
  return 1;
}

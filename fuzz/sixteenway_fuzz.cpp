// rv_Sixteenway under fuzzed host operations: every message leaves at once,
// through an output. (A Mode other than 1 and 2 passes all 32 bits on, so
// the message itself is not checked.)
#include "module_harness.h"

namespace {

SendDelay sendDelay(MidiMessage) noexcept { return {0, 0}; }

constexpr ModuleFuzzRules rules{&sendDelay, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return runModuleFuzz(data, size, rules);
}

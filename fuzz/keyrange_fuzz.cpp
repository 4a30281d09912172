// rv_Keyrange under fuzzed host operations: every message leaves at once,
// through an output, with bits 24-31 clear.
#include "midi.h"
#include "module_harness.h"

namespace {

SendDelay sendDelay(MidiMessage) noexcept { return {0, 0}; }

const char* checkMessage(MidiMessage sent) noexcept {
  return kvmidi::topByteOf(sent) != 0 ? "bits 24-31 set" : nullptr;
}

constexpr ModuleFuzzRules rules{&sendDelay, &checkMessage, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return runModuleFuzz(data, size, rules);
}

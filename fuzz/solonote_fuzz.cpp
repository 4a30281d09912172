// rv_Solonote under fuzzed host operations: a note-on leaves 5 units after
// the message that caused it, only note messages leave, and under one
// priority mode at most one note number sounds.
#include "midi.h"
#include "module_harness.h"

namespace {

uint32_t sendDelay(MidiMessage sent) noexcept {
  return kvmidi::typeOf(sent) == kvmidi::noteOn ? 5u : 0u;
}

const char* checkMessage(MidiMessage sent) noexcept {
  if (kvmidi::topByteOf(sent) != 0) return "bits 24-31 set";
  if (kvmidi::typeOf(sent) == kvmidi::noteOn) return nullptr;
  if (kvmidi::typeOf(sent) != kvmidi::noteOff) return "neither note-on nor note-off";
  if (kvmidi::data2Of(sent) != 0) return "note-off with a velocity";
  return nullptr;
}

constexpr ModuleFuzzRules rules{&sendDelay, &checkMessage, "Mode"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return runModuleFuzz(data, size, rules);
}

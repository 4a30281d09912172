// rv_Solonote under fuzzed host operations: a note-on leaves 5 units after
// the message that caused it and a note-off 0 to 5 units after it (never
// before its own note-on), only note messages leave, and at most one note
// number sounds, whatever the changes of the mode.
#include "midi.h"
#include "module_harness.h"

namespace {

SendDelay sendDelay(MidiMessage sent) noexcept {
  return kvmidi::typeOf(sent) == kvmidi::noteOn ? SendDelay{5, 5} : SendDelay{0, 5};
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

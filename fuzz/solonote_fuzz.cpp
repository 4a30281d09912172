// rv_Solonote under fuzzed host operations: a note-on leaves 5 units after
// the message that caused it, only note messages leave, and under one
// priority mode at most one note number sounds.
#include "module_harness.h"

namespace {

uint32_t sendDelay(MidiMessage sent) noexcept { return (sent & 0xF0) == 0x90 ? 5u : 0u; }

const char* checkMessage(MidiMessage sent) noexcept {
  if ((sent & 0xFF000000u) != 0) return "bits 24-31 set";
  if ((sent & 0xF0) == 0x90) return nullptr;
  if ((sent & 0xF0) != 0x80) return "neither note-on nor note-off";
  if ((sent & 0x00FF0000u) != 0) return "note-off with a velocity";
  return nullptr;
}

constexpr ModuleFuzzRules rules{&sendDelay, &checkMessage, "Mode"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return runModuleFuzz(data, size, rules);
}

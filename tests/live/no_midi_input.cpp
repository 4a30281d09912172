// A module with a MIDI output and no MIDI input, which `kvhost live` refuses.
#include <new>

#include "entry_points.h"
#include "module_base.h"

namespace {

// A module whose one pin is a MIDI output, so a host finds no MIDI input to feed it.
class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;
  void onPinStatusChanged(KVPin&) noexcept override {}
  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction(KVProcessFunction{&KVModule_base::idleProcess, 0, 0, 0});
  }
  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    // Only index 0 is described; every other index returns false, so the module has a single pin.
    if (index != 0) return false;
    properties.name = "MIDI Out";
    properties.direction = kvPinOutput;
    properties.dataType = kvMidi;
    return true;
  }
  void handleMidi(int32_t, MidiMessage, uint16_t) noexcept override {}
};

}  // namespace

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  // With std::nothrow, a failed allocation gives nullptr instead of throwing.
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  // The name and the identifier both take the same string.
  properties.name = properties.identifier = "live_no_input";
  properties.helpText = "a module without a MIDI input";
  return true;
}

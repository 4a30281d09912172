// A faulty module for the allocation test: it allocates on every MIDI event
// (keeping the newest block and freeing the one before), so the test can show
// that such a library is caught.
#include <new>

#include "entry_points.h"
#include "module_base.h"

namespace {

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;
  ~Module() override { delete latest; }

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction({&idleProcess, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    if (index < 0 || index > 1) return false;
    properties.name = index == 0 ? "MIDI In" : "MIDI Out";
    properties.direction = index == 0 ? kvPinInput : kvPinOutput;
    properties.dataType = kvMidi;
    return true;
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    delete latest;
    latest = new (std::nothrow) MidiMessage(message);
    if (KVPin* output = findPin(1)) output->sendMidi(timestamp, message);
  }

 private:
  MidiMessage* latest = nullptr;
};

}  // namespace

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  properties.name = "kvtest_alloc_per_event";
  properties.identifier = "kvtest_alloc_per_event";
  properties.helpText = "Allocates on every MIDI event; a fixture of the allocation test.";
  return true;
}

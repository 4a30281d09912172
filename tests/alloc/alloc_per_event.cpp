// A faulty module for the allocation test: it allocates on every MIDI event
// (keeping the newest block and freeing the one before), so the test can show
// that such a library is caught.
#include <new>

#include "entry_points.h"
#include "module_base.h"
#include "pin_rows.h"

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
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    delete latest;
    latest = new (std::nothrow) MidiMessage(message);
    if (KVPin* output = findPin(1)) output->sendMidi(timestamp, message);
  }

 private:
  static constexpr KVPinRow<Module> pinRows[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
  };

  MidiMessage* latest = nullptr;
};

}  // namespace

KV_REGISTER_MODULE(Module, "kvtest_alloc_per_event",
                   "Allocates on every MIDI event; a fixture of the allocation test.");

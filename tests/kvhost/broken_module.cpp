// Module libraries that break the rules on purpose, for the kvhost validate
// tests. One source, built twice: BROKEN_BAD_PIN sends every note message
// through a pin the table does not have; BROKEN_CRASH crashes on a note-on of
// note 100. Otherwise each is a plain one-in, one-out pass-through.
#include "entry_points.h"
#include "midi.h"
#include "module_base.h"
#include "pin_rows.h"

namespace {

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction(KVProcessFunction{&KVModule_base::idleProcess, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
#if defined(BROKEN_BAD_PIN)
    if (kvmidi::isNote(message)) {
      callHost(hostSendMidi, 7, static_cast<int32_t>(message), kvTimestampToPointer(timestamp));
      return;
    }
#elif defined(BROKEN_CRASH)
    if (kvmidi::typeOf(message) == kvmidi::noteOn && kvmidi::data1Of(message) == 100u) {
      volatile intptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
#endif
    if (KVPin* pin = findPin(1)) pin->sendMidi(timestamp, message);
  }

 private:
  static constexpr KVPinRow<Module> pinRows[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
  };
};

}  // namespace

KV_REGISTER_MODULE(Module, "kvhost_broken", "a module that breaks the rules on purpose");

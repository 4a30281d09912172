// kvtest_two_inputs: a module with two MIDI input pins, "Keys" and "Pads", and
// one output, "Out", that passes on every message it gets: what a host feeds
// it, and how often, shows on the output.
#include "entry_points.h"
#include "module_base.h"
#include "pin_rows.h"

namespace {

class TwoInputs final : public KVModule_base {
 public:
  TwoInputs(KVHostCallback hostCallback, intptr_t hostData) noexcept
      : KVModule_base(hostCallback, hostData) {}
  ~TwoInputs() override = default;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction({&idleProcess, 0, 0, 0});
    output = findPin(2);
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if (output != nullptr) output->sendMidi(timestamp, message);
  }

 private:
  KVPin* output = nullptr;

  static constexpr KVPinRow<TwoInputs> pinRows[] = {
      {"Keys", kvPinInput, kvMidi},
      {"Pads", kvPinInput, kvMidi},
      {"Out", kvPinOutput, kvMidi},
  };
};

}  // namespace

KV_REGISTER_MODULE(TwoInputs, "kvtest_two_inputs", "Two MIDI inputs, one output.");

// kvtest_two_inputs: a module with two MIDI input pins, "Keys" and "Pads", and
// one output, "Out", that passes on every message it gets: what a host feeds
// it, and how often, shows on the output.
#include "entry_points.h"
#include "module.h"

namespace {

class TwoInputs final : public KVModule<TwoInputs> {
  KVPin* output = nullptr;

 public:
  using KVModule::KVModule;

  static constexpr KVPinRow<TwoInputs> pinRows[] = {
      {"Keys", kvPinInput, kvMidi},
      {"Pads", kvPinInput, kvMidi},
      {"Out", kvPinOutput, kvMidi},
  };

  void opened() noexcept { output = findPin(2); }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if (output != nullptr) output->sendMidi(timestamp, message);
  }
};

}  // namespace

KV_REGISTER_MODULE(TwoInputs, "kvtest_two_inputs", "Two MIDI inputs, one output.");

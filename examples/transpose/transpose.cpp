// ex_Transpose, an example module: every note leaves "MIDI Out" moved by the
// setting "Semitones" (an octave up until the host sets it), a note moved
// outside 0-127 is dropped, and every other message passes unchanged.
#include "entry_points.h"
#include "midi.h"
#include "module_base.h"
#include "pin_rows.h"

namespace {

class Transpose final : public KVModule_base {
 public:
  Transpose(KVHostCallback hostCallback, intptr_t hostData) noexcept
      : KVModule_base(hostCallback, hostData) {
    kvSetPinDefaults(pinRows, *this);  // semitones = 12 from here on
  }
  ~Transpose() override = default;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();  // builds the pin table from pinRows
    setProcessFunction({&idleProcess, 0, 0, 0});
    output = findPin(1);  // null when the host gave no "MIDI Out"
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  // Runs on the host's real-time path: no allocation, no locks, no I/O.
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if (output == nullptr) return;
    if (!kvmidi::isNote(message)) {
      output->sendMidi(timestamp, message);
      return;
    }
    // The host may write any 32-bit value, so the sum is taken in 64 bits.
    const int64_t note = int64_t{kvmidi::data1Of(message)} + semitones;
    if (note < 0 || note > 127) return;
    output->sendMidi(timestamp,
                     kvmidi::channelMessage(kvmidi::typeOf(message), kvmidi::channelOf(message),
                                            static_cast<uint32_t>(note), kvmidi::data2Of(message)));
  }

 private:
  int32_t semitones = 0;  // the "Semitones" pin's variable, written by the host
  KVPin* output = nullptr;

  static constexpr KVPinRow<Transpose> pinRows[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
      {"Semitones", kvPinInput, kvInteger, kvDefault<12>, nullptr, &Transpose::semitones},
  };
};

}  // namespace

KV_REGISTER_MODULE(Transpose, "ex_Transpose", "Moves every note by Semitones (default 12).");

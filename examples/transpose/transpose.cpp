// ex_Transpose, an example module: every note leaves "MIDI Out" moved by the
// setting "Semitones" (an octave up until the host sets it), a note moved
// outside 0-127 is dropped, and every other message passes unchanged. A note
// is released where it was sent, even when "Semitones" changed in between.
#include "entry_points.h"
#include "midi.h"
#include "module.h"
#include "note_routes.h"

namespace {

class Transpose final : public KVModule<Transpose> {
  // Its state: the setting's variable, written by the host, and what it needs
  // to play.
  int32_t semitones = 0;
  KVPin* output = nullptr;
  KVNoteRoutes sentAs;  // the note number each sounding note was sent as

 public:
  using KVModule::KVModule;

  // Its pins, in description order.
  static constexpr KVPinRow<Transpose> pinRows[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
      {.name = "Semitones",
       .direction = kvPinInput,
       .dataType = kvInteger,
       .defaultValue = kvDefault<12>,
       .variable = &Transpose::semitones,
       .range = kvRange<-48, 48>},
  };

  // Once the host has opened the object and its pin table is built.
  void opened() noexcept {
    output = findPin(1);  // null when the host gave no "MIDI Out"
    sentAs.clear();       // nothing sounds yet
  }

  // Runs on the host's real-time path: no allocation, no locks, no I/O.
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if (output == nullptr) return;
    const uint32_t type = kvmidi::typeOf(message);
    if (type != kvmidi::noteOn && type != kvmidi::noteOff && type != kvmidi::polyPressure) {
      output->sendMidi(timestamp, message);
      return;
    }
    // A note is moved by the amount set when it was pressed: its release and
    // its pressure follow its note-on, even after "Semitones" has changed.
    const uint32_t note = sentAs.follow(message, [&] { return moved(kvmidi::data1Of(message)); });
    if (note == dropped) return;
    output->sendMidi(timestamp, kvmidi::channelMessage(type, kvmidi::channelOf(message), note,
                                                       kvmidi::data2Of(message)));
  }

 private:
  // Where `note` goes under "Semitones" as it stands: 0-127, or dropped.
  static constexpr uint32_t dropped = 128;
  uint32_t moved(uint32_t note) const noexcept {
    // The host may write any 32-bit value, so the sum is taken in 64 bits.
    const int64_t to = int64_t{note} + semitones;
    return to < 0 || to > 127 ? dropped : static_cast<uint32_t>(to);
  }
};

}  // namespace

KV_REGISTER_MODULE(Transpose, "ex_Transpose", "Moves every note by Semitones (default 12).");

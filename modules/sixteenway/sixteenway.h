// rv_Sixteenway: routes every channel message to the output of its MIDI
// channel, "Channel 1" to "Channel 16". The Mode pin either moves the message
// to MIDI channel 1 (Force, the default) or keeps its channel (Keep). A note's
// release, and polyphonic pressure while it sounds, leave with the channel its
// note-on left with, whatever the mode is by then. System messages are
// dropped.
#pragma once

#include <cstdint>

#include "module.h"
#include "note_routes.h"
#include "pin_rows.h"

namespace sixteenway {

class Module final : public KVModule<Module> {
 public:
  using KVModule::KVModule;

  // Mode pin values.
  static constexpr int32_t modeForce = 1;
  static constexpr int32_t modeKeep = 2;
  // Table positions of the pins: the input, channel c (0-15) at c + 1, then Mode.
  static constexpr int32_t inputPin = 0;
  static constexpr int32_t channelCount = 16;
  static constexpr int32_t modePin = 17;
  static constexpr int32_t pinCount = 18;

  // The pins, in description order.
  static const KVPinRow<Module> pinRows[pinCount];

  // After the pin table is built: binds the pins, forgets what sounded.
  void opened() noexcept;
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept override;

 private:
  // The Mode pin's variable: written by the host, only read here. It holds
  // the pin's default, set from its row, until the host writes it.
  int32_t mode = 0;

  // "Channel 1" to "Channel 16" as bound at open; null for a channel the
  // table lacks.
  KVPin* channelPins[channelCount] = {};
  // The channel (0-15) each sounding note left with.
  KVNoteRoutes outChannels;
};

}  // namespace sixteenway

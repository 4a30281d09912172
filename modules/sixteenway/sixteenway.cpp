#include "sixteenway.h"

#include "entry_points.h"
#include "midi.h"
#include "project_url.h"

KV_REGISTER_MODULE(sixteenway::Module, "rv_Sixteenway",
                   "rv_Sixteenway.kvm\n"
                   "mode :\n"
                   "\n"
                   "force - all outputs use channel 1\n"
                   "keep - outputs use specific channel\n"
                   "\n" KV_PROJECT_URL);

namespace sixteenway {

const KVPinRow<Module> Module::pinRows[pinCount] = {
    {"MIDI In", kvPinInput, kvMidi},
    {"Channel 1", kvPinOutput, kvMidi},
    {"Channel 2", kvPinOutput, kvMidi},
    {"Channel 3", kvPinOutput, kvMidi},
    {"Channel 4", kvPinOutput, kvMidi},
    {"Channel 5", kvPinOutput, kvMidi},
    {"Channel 6", kvPinOutput, kvMidi},
    {"Channel 7", kvPinOutput, kvMidi},
    {"Channel 8", kvPinOutput, kvMidi},
    {"Channel 9", kvPinOutput, kvMidi},
    {"Channel 10", kvPinOutput, kvMidi},
    {"Channel 11", kvPinOutput, kvMidi},
    {"Channel 12", kvPinOutput, kvMidi},
    {"Channel 13", kvPinOutput, kvMidi},
    {"Channel 14", kvPinOutput, kvMidi},
    {"Channel 15", kvPinOutput, kvMidi},
    {"Channel 16", kvPinOutput, kvMidi},
    {"Mode", kvPinInput, kvEnumeration, kvDefault<Module::modeForce>, "Force=1,Keep=2",
     &Module::mode},
};

void Module::opened() noexcept {
  // The table is fixed from here on; a channel the host gave no pin stays null.
  for (int32_t channel = 0; channel < channelCount; ++channel) {
    channelPins[channel] = findPin(channel + 1);
  }
  outChannels.clear();  // nothing sounds yet
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept {
  if (kvmidi::isSystem(message)) return;  // system messages are dropped
  // The output follows the incoming channel nibble in every mode, also for a
  // word without a status bit; only the outgoing word depends on the mode.
  const uint32_t channel = kvmidi::channelOf(message);
  MidiMessage out = message;  // any other mode: exactly as received
  const int32_t setting = mode;
  if (setting == modeForce) {
    out = kvmidi::withoutTopByte(kvmidi::withChannel(message, 0));  // onto MIDI channel 1
  } else if (setting == modeKeep) {
    out = kvmidi::withoutTopByte(message);  // its own channel
  }
  // A note's release and pressure leave on the channel its note-on left on,
  // so the synth that took the note-on also ends it.
  out =
      kvmidi::withChannel(out, outChannels.follow(message, [&] { return kvmidi::channelOf(out); }));
  // Through the channel's table position, as its pin would send it, without
  // going through the pin object.
  if (channelPins[channel] != nullptr)
    sendMidiAt(static_cast<int32_t>(channel) + 1, timestamp, out);
}

}  // namespace sixteenway

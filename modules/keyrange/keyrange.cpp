#include "keyrange.h"

#include "entry_points.h"
#include "midi.h"
#include "project_url.h"

KV_REGISTER_MODULE(keyrange::Module, "rv_Keyrange",
                   "rv_Keyrange\n"
                   "\n"
                   "splits input to multiple outputs based on note-number : use for multitimbral "
                   "stuff\n"
                   "\n"
                   "NOTE NUMBER (n) vs OUTPUT (x) :\n"
                   "\n"
                   "if (n < A) {x = 1}\n"
                   "if (n >= A && n < B) {x = 2}\n"
                   "if (n >= B && n < C) {x = 3}\n"
                   "if (n >= C && n < D) {x = 4}\n"
                   "if (n >= D) {x = 5}\n"
                   "\n" KV_PROJECT_URL);

namespace keyrange {

namespace {
// A bound of -1 sends every note above it, one of 128 every note below it.
constexpr KVPinRange boundRange = kvRange<-1, 128>;
}  // namespace

const KVPinRow<Module> Module::pinRows[pinCount] = {
    {"MIDI In", kvPinInput, kvMidi},
    {"Zone 1", kvPinOutput, kvMidi},
    {"Zone 2", kvPinOutput, kvMidi},
    {"Zone 3", kvPinOutput, kvMidi},
    {"Zone 4", kvPinOutput, kvMidi},
    {"Zone 5", kvPinOutput, kvMidi},
    {.name = "A",
     .direction = kvPinInput,
     .dataType = kvInteger,
     .defaultValue = kvDefault<36>,
     .variable = &Module::boundA,
     .range = boundRange},
    {.name = "B",
     .direction = kvPinInput,
     .dataType = kvInteger,
     .defaultValue = kvDefault<48>,
     .variable = &Module::boundB,
     .range = boundRange},
    {.name = "C",
     .direction = kvPinInput,
     .dataType = kvInteger,
     .defaultValue = kvDefault<60>,
     .variable = &Module::boundC,
     .range = boundRange},
    {.name = "D",
     .direction = kvPinInput,
     .dataType = kvInteger,
     .defaultValue = kvDefault<72>,
     .variable = &Module::boundD,
     .range = boundRange},
};

void Module::opened() noexcept {
  // The table is fixed from here on; a zone the host gave no pin stays null.
  for (int32_t zone = 1; zone <= zoneCount; ++zone) zonePins[zone] = findPin(zone);
  zones.clear();  // nothing sounds yet
  workOutZones();
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept {
  const uint32_t type = kvmidi::typeOf(message);
  const MidiMessage out = kvmidi::withoutTopByte(message);  // the top byte is cleared
  if (type == kvmidi::noteOn || type == kvmidi::noteOff || type == kvmidi::polyPressure) {
    // A note-on takes the zone of its note under the bounds as they stand;
    // its release (a note-off, or a note-on with velocity 0) and its
    // pressure the zone the note-on took, so the instrument that started the
    // note also hears the rest of it.
    if (boundsMoved()) [[unlikely]]
      return handleUnderMovedBounds(timestamp, message, extra);
    const uint32_t zone =
        zones.follow(message, [&] { return uint32_t{zoneByNote[kvmidi::data1Of(message)]}; });
    sendToZone(zone, timestamp, out);
    return;
  }
  // Controllers (the sustain pedal, modulation, all notes off), program
  // changes, channel pressure and pitch bend concern every instrument of the
  // split. System messages and words without a status bit are dropped.
  if (type < kvmidi::controlChange || type >= kvmidi::system) return;
  sendToEveryZone(timestamp, out);
}

void Module::sendToEveryZone(int32_t timestamp, MidiMessage message) noexcept {
  for (int32_t zone = 1; zone <= zoneCount; ++zone)
    sendToZone(static_cast<uint32_t>(zone), timestamp, message);
}

// Status, channel and both data bytes go out as they are, through zone z's
// table position z (sendMidiAt saves about 1 ns of the 11 a note costs).
void Module::sendToZone(uint32_t zone, int32_t timestamp, MidiMessage message) noexcept {
  if (zonePins[zone] != nullptr) sendMidiAt(static_cast<int32_t>(zone), timestamp, message);
}

bool Module::boundsMoved() const noexcept {
  return ((boundA ^ zonesFor[0]) | (boundB ^ zonesFor[1]) | (boundC ^ zonesFor[2]) |
          (boundD ^ zonesFor[3])) != 0;
}

void Module::handleUnderMovedBounds(int32_t timestamp, MidiMessage message,
                                    uint16_t extra) noexcept {
  workOutZones();
  Module::handleMidi(timestamp, message, extra);
}

void Module::workOutZones() noexcept {
  zonesFor[0] = boundA;
  zonesFor[1] = boundB;
  zonesFor[2] = boundC;
  zonesFor[3] = boundD;
  for (int32_t n = 0; n < 256; ++n) zoneByNote[n] = static_cast<uint8_t>(zoneOf(n));
}

int32_t Module::zoneOf(int32_t note) const noexcept {
  // The five tests of the help text, in order; each one that holds overwrites
  // the zone, so with bounds out of order the last one decides (with
  // ascending bounds exactly one holds, and at least one always does). Only
  // workOutZones asks, once for each first data byte when a bound moves.
  int32_t zone = 0;
  if (note < boundA) zone = 1;
  if (note >= boundA && note < boundB) zone = 2;
  if (note >= boundB && note < boundC) zone = 3;
  if (note >= boundC && note < boundD) zone = 4;
  if (note >= boundD) zone = 5;
  return zone;
}

}  // namespace keyrange

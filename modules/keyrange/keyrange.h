// rv_Keyrange: routes note-on and note-off messages to five outputs, "Zone 1"
// to "Zone 5", by comparing the note number with four integer bounds (the
// input pins "A" to "D"). A note's release and its polyphonic pressure leave
// through the zone its note-on went out through, wherever the bounds have
// moved since. Controllers, program changes, channel pressure and pitch bend
// go to every zone; system messages are dropped.
#pragma once

#include <cstdint>

#include "module.h"
#include "note_routes.h"
#include "pin_rows.h"

namespace keyrange {

class Module final : public KVModule<Module> {
 public:
  using KVModule::KVModule;

  // Table positions of the pins: the input, then zone z at position z, then
  // the four bounds.
  static constexpr int32_t inputPin = 0;
  static constexpr int32_t zoneCount = 5;
  static constexpr int32_t firstBoundPin = 6;
  static constexpr int32_t pinCount = 10;

  // The pins, in description order.
  static const KVPinRow<Module> pinRows[pinCount];

  // After the pin table is built: binds the pins, forgets what sounded.
  void opened() noexcept;
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept override;

 private:
  // The zone (1 to 5) of a note number under the bounds as they stand now.
  int32_t zoneOf(int32_t note) const noexcept;
  // A note takes its zone from a table (zoneByNote) worked out again
  // whenever a bound differs from the one it was worked out for: the bounds
  // are still read for every note, a note costs a lookup instead of five
  // tests, and a moved bound costs one pass over 256 numbers (about 2 us) on
  // the next note.
  bool boundsMoved() const noexcept;
  // The table worked out anew, then the note handled: apart from handleMidi,
  // whose usual path then calls nothing but the host.
  [[gnu::noinline, gnu::cold]] void handleUnderMovedBounds(int32_t timestamp, MidiMessage message,
                                                           uint16_t extra) noexcept;
  // Sends `message` through "Zone <zone>", when the host gave that pin.
  void sendToZone(uint32_t zone, int32_t timestamp, MidiMessage message) noexcept;
  // The same through every zone: apart from handleMidi, whose path for a
  // note then keeps nothing across a call.
  [[gnu::noinline]] void sendToEveryZone(int32_t timestamp, MidiMessage message) noexcept;
  void workOutZones() noexcept;

  // The bound pins' variables: written by the host, only read here. They hold
  // the pins' defaults, set from their rows, until the host writes them.
  int32_t boundA = 0;
  int32_t boundB = 0;
  int32_t boundC = 0;
  int32_t boundD = 0;

  // "Zone 1" to "Zone 5" at their zone numbers as bound at open; null for a
  // zone the table lacks. Position 0 stays null: nothing leaves through the
  // input pin.
  KVPin* zonePins[zoneCount + 1] = {};
  int32_t zonesFor[4] = {};      // the bounds zoneByNote was worked out for
  uint8_t zoneByNote[256] = {};  // zoneOf(n) for n = 0 to 255
  // The zone each sounding note went out through.
  KVNoteRoutes zones;
};

}  // namespace keyrange

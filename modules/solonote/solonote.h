// rv_Solonote: monophonic note priority. Of all notes held on the MIDI input
// only one sounds on the output: the highest or, by the Mode pin, the lowest.
// A note that takes priority ends the sounding one with a note-off at the
// incoming timestamp and starts 5 units later; releasing the sounding note
// re-sounds the next held note with the velocity stored at its note-on. A
// note-on with velocity 0 releases its key, as a note-off does. Everything
// else on the input is dropped.
//
// One note sounds at a time, also across a change of the Mode pin: the note
// sounding when the mode changes is handed to the new priority, whose rules
// then end it.
//
// A note-off always goes out on the channel its note-on went out on, and
// never before that note-on: a note ended while its note-on is still due (a
// chord on one timestamp, a tap shorter than the re-trigger delay) ends at
// the note-on's timestamp, sent after it. So the output never has two notes
// sounding at once and never leaves one hanging.
#pragma once

#include <cstdint>

#include "module.h"
#include "pin_rows.h"

namespace solonote {

// One record per note number: whether it is held and its note-on velocity.
struct NoteSlot {
  int32_t held;      // 1 from a note-on of this number until its release, else 0
  int32_t velocity;  // second data byte of the latest note-on; 0 after a release
};

class Module final : public KVModule<Module> {
 public:
  using KVModule::KVModule;

  // Mode pin values.
  static constexpr int32_t modeHighest = 1;
  static constexpr int32_t modeLowest = 2;

  // Records for note numbers 0-199: every MIDI note (0-127) and the
  // numbers up to 199 that a host may still hand over in the message's 8-bit
  // first data byte, under the same rules. A note message numbered 200 or
  // above is ignored altogether, so nothing beyond the table is touched.
  static constexpr int32_t tableSize = 200;
  // The current-note values that mean "nothing sounds". 0 is what the
  // highest-note search finds with nothing held (a held note 0 never
  // sounds). 150 lies above every MIDI note, so under Lowest any note
  // pressed while nothing sounds is below it and takes over.
  static constexpr int32_t noHighest = 0;
  static constexpr int32_t noLowest = 150;
  // A re-triggered note starts this many timestamp units after the note-off.
  static constexpr uint32_t retriggerDelay = 5;
  // Table positions of the pins.
  static constexpr int32_t inputPin = 0;
  static constexpr int32_t outputPin = 1;
  static constexpr int32_t modePin = 2;
  static constexpr int32_t pinCount = 3;

  // The pins, in description order.
  static const KVPinRow<Module> pinRows[pinCount];

  // After the pin table is built: binds the pins, forgets what sounded.
  void opened() noexcept;
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept override;

 private:
  // Where and when the note that sounds under one priority went out: its
  // note-off takes the same channel and is never sent for an earlier time.
  struct Voice {
    uint32_t channel = 0;
    int32_t start = 0;  // the timestamp of its note-on
  };

  // What one note message makes the module send: a note-off for the note
  // that ends (on offChannel at offTime) and a note-on for the note that
  // starts (on the incoming channel, retriggerDelay later), each noNote for
  // none.
  static constexpr int32_t noNote = -1;
  struct Answer {
    int32_t noteOff = noNote;
    uint32_t offChannel = 0;
    int32_t offTime = 0;
    int32_t noteOn = noNote;
  };
  // The rules of each priority: update the current note and its voice, tell
  // what to send. `channel` and `timestamp` are the incoming message's.
  Answer noteOnHighest(uint32_t channel, int32_t timestamp) noexcept;
  Answer noteOnLowest(uint32_t channel, int32_t timestamp) noexcept;
  Answer noteOffHighest(int32_t note, uint32_t channel, int32_t timestamp) noexcept;
  Answer noteOffLowest(int32_t note, uint32_t channel, int32_t timestamp) noexcept;
  // The note-off for `note`, which sounds as `voice` says, asked for at `timestamp`.
  static Answer ending(const Voice& voice, int32_t note, int32_t timestamp) noexcept;

  // Makes the note that sounds under the other priority this one's; called
  // when `priority` is not the one that last handled a note message.
  void takeOverSoundingNote(int32_t priority) noexcept;

  void setHeld(int32_t note, int32_t velocity) noexcept;
  void setReleased(int32_t note) noexcept;
  void clearNotes() noexcept;

  // The highest held note number; 0 when none is held or only note 0 is.
  int32_t findHighestHeld() const noexcept;
  // The lowest held note number above 0; 0 when none above 0 is held.
  int32_t findLowestHeld() const noexcept;

  NoteSlot noteSlots[tableSize] = {};
  // The note that sounds, under the priority that last handled a note message:
  // at most one of the two names a note.
  int32_t currentHighest = noHighest;
  int32_t currentLowest = noLowest;
  // The voices of currentHighest and currentLowest, meaningful while each
  // names a note (not noHighest or noLowest).
  Voice highestVoice;
  Voice lowestVoice;
  // The priority that last handled a note message: only its current-note
  // field can name a note.
  int32_t handledBy = modeHighest;
  // The Mode pin's variable: written by the host, only read here. It holds
  // the pin's default, set from its row, until the host writes it.
  int32_t mode = 0;

  // Bit n is set exactly while noteSlots[n].held is 1, so both searches take
  // a few word operations instead of a scan over the table.
  static constexpr int heldWords = (tableSize + 63) / 64;
  uint64_t heldBits[heldWords] = {};
  // "MIDI Out" as bound at open, or null when the table lacks it.
  KVPin* output = nullptr;
};

}  // namespace solonote

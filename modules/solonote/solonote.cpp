#include "solonote.h"

#include <bit>

#include "entry_points.h"
#include "midi.h"
#include "project_url.h"

KV_REGISTER_MODULE(solonote::Module, "rv_Solonote", KV_PROJECT_URL);

namespace solonote {

namespace {

// The timestamp `delay` units after `timestamp`, wrapping around in two's
// complement at the ends of the 32-bit range as the host's clock does.
int32_t later(int32_t timestamp, uint32_t delay) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(timestamp) + delay);
}

}  // namespace

const KVPinRow<Module> Module::pinRows[pinCount] = {
    {"MIDI In", kvPinInput, kvMidi},
    {"MIDI Out", kvPinOutput, kvMidi},
    {.name = "Mode",
     .direction = kvPinInput,
     .dataType = kvEnumeration,
     .defaultValue = kvDefault<Module::modeHighest>,
     .choiceList = "Lowest=2,Highest=1",
     .variable = &Module::mode},
};

void Module::opened() noexcept {
  // The table is fixed from here on; null when the host gave no "MIDI Out".
  output = findPin(outputPin);
  // A fresh start: nothing held, nothing sounding, and nothing is sent for a
  // note that sounded before.
  clearNotes();
  currentLowest = noLowest;
  currentHighest = noHighest;
  highestVoice = {};
  lowestVoice = {};
  handledBy = modeHighest;
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept {
  const uint32_t type = kvmidi::typeOf(message);
  if (type != kvmidi::noteOn && type != kvmidi::noteOff) return;  // only notes are handled
  const auto note = static_cast<int32_t>(kvmidi::data1Of(message));
  if (note >= tableSize) return;  // beyond the note table: ignored altogether
  const int32_t priority = mode;
  const uint32_t channel = kvmidi::channelOf(message);
  if (priority != handledBy) [[unlikely]]
    takeOverSoundingNote(priority);

  // The table changes first, so the search sees the note just pressed (with
  // its new velocity) and no longer finds the note just released. A note-on
  // with velocity 0 releases its key, as a note-off does. The rules decide
  // first and the messages go out afterwards, note-off first.
  Answer answer;
  if (kvmidi::startsNote(message)) {
    setHeld(note, static_cast<int32_t>(kvmidi::data2Of(message)));
    if (priority == modeHighest) {
      answer = noteOnHighest(channel, timestamp);
    } else if (priority == modeLowest) {
      answer = noteOnLowest(channel, timestamp);
    }
  } else {
    setReleased(note);
    if (priority == modeHighest) {
      answer = noteOffHighest(note, channel, timestamp);
    } else if (priority == modeLowest) {
      answer = noteOffLowest(note, channel, timestamp);
    }
  }
  if (answer.noteOff == noNote && answer.noteOn == noNote) return;
  // A host that gave the module fewer pins than it describes gets nothing.
  if (output == nullptr) return;

  // Through "MIDI Out"'s table position rather than the KVPin: going
  // through the pin measured 1 to 2 ns more per event (about 10-15 %, 8.3 ->
  // 9.5 ns for a release with nothing else held) where one message in makes
  // two go out.
  if (answer.noteOff != noNote) {
    sendMidiAt(outputPin, answer.offTime,
               kvmidi::noteOffMessage(answer.offChannel, static_cast<uint32_t>(answer.noteOff)));
  }
  if (answer.noteOn != noNote) {
    const auto velocity = static_cast<uint32_t>(noteSlots[answer.noteOn].velocity);
    sendMidiAt(outputPin, later(timestamp, retriggerDelay),
               kvmidi::noteOnMessage(channel, static_cast<uint32_t>(answer.noteOn), velocity));
  }
}

// One note sounds, whatever the priority: the note that sounds when the mode
// changes keeps sounding and becomes the new priority's own, with the channel
// and time of its note-on, so that the new priority's rules end it (and the
// other priority has none). Until a note message comes under the new mode
// nothing is handed over, since nothing is decided; under a mode that is no
// priority nothing is decided either.
void Module::takeOverSoundingNote(int32_t priority) noexcept {
  if (priority == modeHighest) {
    if (currentLowest != noLowest) {
      currentHighest = currentLowest;
      highestVoice = lowestVoice;
      currentLowest = noLowest;
    }
  } else if (priority == modeLowest) {
    if (currentHighest != noHighest) {
      currentLowest = currentHighest;
      lowestVoice = highestVoice;
      currentHighest = noHighest;
    }
  } else {
    return;
  }
  handledBy = priority;
}

// A note whose note-on is still due, at most retriggerDelay units after the
// message that ends it, ends at that note-on's timestamp: a zero-length note,
// since the note-on went out first. Any other start (in the past, or so far
// ahead that the host's clock must have gone back) leaves the note-off at
// the message's own timestamp.
Module::Answer Module::ending(const Voice& voice, int32_t note, int32_t timestamp) noexcept {
  const uint32_t ahead = static_cast<uint32_t>(voice.start) - static_cast<uint32_t>(timestamp);
  const bool due = ahead - 1u < retriggerDelay;  // 1 to retriggerDelay, wrapping like the clock
  return {note, voice.channel, due ? voice.start : timestamp, noNote};
}

// The comparisons are not strict, so a repeated note-on of the sounding note
// does not re-trigger it.
Module::Answer Module::noteOnHighest(uint32_t channel, int32_t timestamp) noexcept {
  const int32_t found = findHighestHeld();
  if (found == 0 || currentHighest >= found) return {};
  Answer answer;
  if (currentHighest != noHighest) answer = ending(highestVoice, currentHighest, timestamp);
  answer.noteOn = found;
  currentHighest = found;
  highestVoice = {channel, later(timestamp, retriggerDelay)};
  return answer;
}

Module::Answer Module::noteOnLowest(uint32_t channel, int32_t timestamp) noexcept {
  const int32_t found = findLowestHeld();
  if (found == 0 || currentLowest <= found) return {};
  Answer answer;
  if (currentLowest != noLowest) answer = ending(lowestVoice, currentLowest, timestamp);
  answer.noteOn = found;
  currentLowest = found;
  lowestVoice = {channel, later(timestamp, retriggerDelay)};
  return answer;
}

// Only the release of the sounding note matters. Note 0 counts as sounding
// while nothing does (and 150 under Lowest), so its note-off is passed on, on
// the incoming channel and at once, as no note-on went out for it.
Module::Answer Module::noteOffHighest(int32_t note, uint32_t channel, int32_t timestamp) noexcept {
  if (note != currentHighest) return {};
  Answer answer = currentHighest != noHighest ? ending(highestVoice, note, timestamp)
                                              : Answer{note, channel, timestamp, noNote};
  const int32_t found = findHighestHeld();
  currentHighest = found;
  if (found != 0) {
    answer.noteOn = found;
    highestVoice = {channel, later(timestamp, retriggerDelay)};
  }
  return answer;
}

Module::Answer Module::noteOffLowest(int32_t note, uint32_t channel, int32_t timestamp) noexcept {
  if (note != currentLowest) return {};
  Answer answer = currentLowest != noLowest ? ending(lowestVoice, note, timestamp)
                                            : Answer{note, channel, timestamp, noNote};
  const int32_t found = findLowestHeld();
  if (found == 0 || found == noLowest) {
    currentLowest = noLowest;
    return answer;
  }
  answer.noteOn = found;
  currentLowest = found;
  lowestVoice = {channel, later(timestamp, retriggerDelay)};
  return answer;
}

void Module::setHeld(int32_t note, int32_t velocity) noexcept {
  noteSlots[note].held = 1;
  noteSlots[note].velocity = velocity;
  heldBits[note >> 6] |= uint64_t{1} << (note & 63);
}

void Module::setReleased(int32_t note) noexcept {
  noteSlots[note].held = 0;
  noteSlots[note].velocity = 0;
  heldBits[note >> 6] &= ~(uint64_t{1} << (note & 63));
}

void Module::clearNotes() noexcept {
  for (NoteSlot& slot : noteSlots) slot = {0, 0};
  for (uint64_t& word : heldBits) word = 0;
}

int32_t Module::findHighestHeld() const noexcept {
  for (int word = heldWords - 1; word >= 0; --word) {
    if (heldBits[word] != 0) return word * 64 + 63 - std::countl_zero(heldBits[word]);
  }
  return 0;  // also when only note 0 is held: it lands on 0 above
}

int32_t Module::findLowestHeld() const noexcept {
  // Note 0 never ends the search, so it is left out of the first word.
  const uint64_t first = heldBits[0] & ~uint64_t{1};
  if (first != 0) return std::countr_zero(first);
  for (int word = 1; word < heldWords; ++word) {
    if (heldBits[word] != 0) return word * 64 + std::countr_zero(heldBits[word]);
  }
  return 0;
}

}  // namespace solonote

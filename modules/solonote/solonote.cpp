#include "solonote.h"

#include <bit>
#include <new>

#include "entry_points.h"
#include "project_url.h"

namespace {

constexpr uint32_t typeMask = 0xF0u;
constexpr uint32_t channelMask = 0x0Fu;
constexpr uint32_t noteOffType = 0x80u;
constexpr uint32_t noteOnType = 0x90u;

constexpr char moduleName[] = "rv_Solonote";
constexpr char helpText[] = KV_PROJECT_URL;

// The timestamp `delay` units after `timestamp`, wrapping around in two's
// complement at the ends of the 32-bit range as the host's clock does.
int32_t later(int32_t timestamp, uint32_t delay) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(timestamp) + delay);
}

}  // namespace

Module::Module(KVHostCallback hostCallback, intptr_t hostData) noexcept
    : KVModule_base(hostCallback, hostData) {}

Module::~Module() = default;

void Module::onPinStatusChanged(KVPin&) noexcept {}

void Module::open() noexcept {
  KVModule_base::open();
  setProcessFunction({&KVModule_base::idleProcess, 0, 0, 0});
  // The table is fixed from here on; null when the host gave no "MIDI Out".
  output = findPin(outputPin);
  // A fresh start: nothing held, nothing sounding, and nothing is sent for a
  // note that sounded before.
  clearNotes();
  currentLowest = noLowest;
  currentHighest = noHighest;
}

bool Module::describePin(int32_t index, KVPinProperties& properties) noexcept {
  switch (static_cast<uint32_t>(index)) {
    case inputPin:
      properties.name = "MIDI In";
      properties.direction = kvPinInput;
      properties.dataType = kvMidi;
      return true;
    case outputPin:
      properties.name = "MIDI Out";
      properties.direction = kvPinOutput;
      properties.dataType = kvMidi;
      return true;
    case modePin:
      properties.name = "Mode";
      properties.direction = kvPinInput;
      properties.dataType = kvEnumeration;
      properties.variable = &mode;
      properties.defaultValue = "1";
      properties.choiceList = "Lowest=2,Highest=1";
      return true;
    default:
      return false;
  }
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept {
  const uint32_t type = message & typeMask;
  if (type != noteOnType && type != noteOffType) return;  // only notes are handled
  const int32_t note = static_cast<int32_t>((message >> 8) & 0xFFu);
  if (note >= tableSize) return;  // beyond the note table: ignored altogether
  const int32_t priority = mode;

  // The table changes first, so the search sees the note just pressed (with
  // its new velocity) and no longer finds the note just released. The rules
  // decide first and the messages go out afterwards, note-off first.
  Answer answer;
  if (type == noteOnType) {
    setHeld(note, static_cast<int32_t>((message >> 16) & 0xFFu));
    if (priority == modeHighest) {
      answer = noteOnHighest();
    } else if (priority == modeLowest) {
      answer = noteOnLowest();
    }
  } else {
    setReleased(note);
    if (priority == modeHighest) {
      answer = noteOffHighest(note);
    } else if (priority == modeLowest) {
      answer = noteOffLowest(note);
    }
  }
  if (answer.noteOff == noNote && answer.noteOn == noNote) return;
  // A host that gave the module fewer pins than it describes gets nothing.
  if (output == nullptr) return;

  // Straight to the host as "MIDI Out" would send it (hostSendMidi with the
  // pin's table position), which saves a call per message on the path where
  // one message in makes two go out.
  const uint32_t channel = message & channelMask;
  if (answer.noteOff != noNote) {
    const MidiMessage noteOff =
        noteOffType | channel | (static_cast<uint32_t>(answer.noteOff) << 8);
    callHost(hostSendMidi, outputPin, static_cast<int32_t>(noteOff),
             kvTimestampToPointer(timestamp), 0.0f);
  }
  if (answer.noteOn != noNote) {
    const auto velocity = static_cast<uint32_t>(noteSlots[answer.noteOn].velocity);
    const MidiMessage noteOn =
        noteOnType | channel | (static_cast<uint32_t>(answer.noteOn) << 8) | (velocity << 16);
    callHost(hostSendMidi, outputPin, static_cast<int32_t>(noteOn),
             kvTimestampToPointer(later(timestamp, retriggerDelay)), 0.0f);
  }
}

// The comparisons are not strict, so a repeated note-on of the sounding note
// does not re-trigger it.
Module::Answer Module::noteOnHighest() noexcept {
  const int32_t found = findHighestHeld();
  if (found == 0 || currentHighest >= found) return {};
  const int32_t ended = currentHighest != noHighest ? currentHighest : noNote;
  currentHighest = found;
  return {ended, found};
}

Module::Answer Module::noteOnLowest() noexcept {
  const int32_t found = findLowestHeld();
  if (found == 0 || currentLowest <= found) return {};
  const int32_t ended = currentLowest != noLowest ? currentLowest : noNote;
  currentLowest = found;
  return {ended, found};
}

// Only the release of the sounding note matters; note 0 counts as sounding
// while nothing does, so its note-off is passed on.
Module::Answer Module::noteOffHighest(int32_t note) noexcept {
  if (note != currentHighest) return {};
  const int32_t found = findHighestHeld();
  currentHighest = found;
  return {note, found != 0 ? found : noNote};
}

Module::Answer Module::noteOffLowest(int32_t note) noexcept {
  if (note != currentLowest) return {};
  const int32_t found = findLowestHeld();
  if (found == 0 || found == noLowest) {
    currentLowest = noLowest;
    return {note, noNote};
  }
  currentLowest = found;
  return {note, found};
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

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  properties.name = moduleName;
  properties.identifier = moduleName;
  properties.helpText = helpText;
  return true;
}

// The rule for MIDI that reaches a module from outside: from a port, a MIDI
// file, a text event list or a plug-in host. A module gets only well-formed
// messages: a status byte that starts a message a MidiMessage can hold,
// followed by exactly its data bytes, each below 0x80, and nothing else.
// Everything else is dropped whole, never repaired or padded, and counted by
// the reason it was dropped.
//
// Every host that takes MIDI from outside passes it through here, once per
// message. The checks are noexcept and allocate nothing, so a real-time
// thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "boundary.h"
#include "midi.h"

namespace kvhost {

// Why a message was dropped.
enum class MidiDefect : uint8_t {
  none,             // well-formed: it goes to the module
  empty,            // no bytes at all
  systemExclusive,  // 0xF0 ... 0xF7: no MidiMessage holds one
  strayData,        // starts with a data byte (below 0x80) instead of a status byte
  undefinedStatus,  // 0xF4 or 0xF5, which start no message
  truncated,        // fewer data bytes than its status needs
  overLong,         // bytes beyond the ones its status takes
  dataOver127,      // a byte of 0x80 or above where a data byte belongs ("90 A0 64")
  // The number of reasons, none included; a new reason goes before it, so
  // that each reason keeps its number.
  count,
};
inline constexpr size_t kMidiDefectCount = static_cast<size_t>(MidiDefect::count);

// The short name of a reason: "system exclusive", "truncated", ...
const char* midiDefectName(MidiDefect defect) noexcept;

// By a message's wire length: the high bits of its data bytes, and its bytes.
inline constexpr uint32_t midiDataHighBits[4] = {0, 0, 0x8000, 0x808000};
inline constexpr uint32_t midiMessageBytes[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// checkMidiBytes for every case; checkMidiBytes takes the usual one inline.
MidiDefect checkMidiBytesInFull(const uint8_t* bytes, size_t size, MidiMessage& message) noexcept;

// One message as bytes on the wire (a JACK event, an LV2 atom, a Web MIDI
// message). MidiDefect::none and `message` set to the packed message (bits
// 24-31 clear) when the bytes are one well-formed message; otherwise `message`
// is left alone.
inline MidiDefect checkMidiBytes(const uint8_t* bytes, size_t size, MidiMessage& message) noexcept {
  // The usual case, a well-formed message of 1 to 3 bytes, in a few
  // operations and without a branch on what it is (messages of every length
  // come in no order): its bytes as a word (the last one again where there
  // are fewer than 3, never read beyond them), its status byte's wire
  // length, which must be its size, and no high bit in its data bytes.
  if (size - 1 < 3 && bytes != nullptr) {
    const size_t last = size - 1;
    const uint32_t word =
        bytes[0] | uint32_t{bytes[last < 1 ? last : 1]} << 8 | uint32_t{bytes[last]} << 16;
    const uint32_t length = kvmidi::wireLengthOfStatus[word & 0xFFu];
    if (length == size && (word & midiDataHighBits[length]) == 0) {
      message = word & midiMessageBytes[length];
      return MidiDefect::none;
    }
  }
  return checkMidiBytesInFull(bytes, size, message);
}

// checkMidiBytes for bytes that may be read 8 at a time: at least 8 are
// readable from `bytes` on, whatever `size` (an LV2 event's body, padded to
// 8 bytes). The same answer, the usual case from one load.
inline MidiDefect checkPaddedMidiBytes(const uint8_t* bytes, size_t size,
                                       MidiMessage& message) noexcept {
  if (size - 1 < 3) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    const uint32_t length = kvmidi::wireLengthOfStatus[word & 0xFFu];
    if (length == size && (word & midiDataHighBits[length]) == 0) {
      message = word & midiMessageBytes[length];
      return MidiDefect::none;
    }
  }
  return checkMidiBytesInFull(bytes, size, message);
}

// A packed 32-bit word (a reader's message, an event list's raw word): a
// status byte in bits 0-7, its data bytes below 0x80, and every bit beyond
// them clear (a data byte its status does not take counts as over-long).
MidiDefect checkMidiMessage(MidiMessage message) noexcept;

// What a host dropped, by reason. Counting allocates nothing; a host that
// counts on its real-time thread reads the counts once that thread is done.
class MidiDropCounts {
 public:
  // Counts `defect` unless it is none; true when the message may go on.
  bool admit(MidiDefect defect) noexcept {
    if (defect == MidiDefect::none) return true;
    ++counts_[static_cast<size_t>(defect)];
    return false;
  }
  uint64_t count(MidiDefect defect) const noexcept { return counts_[static_cast<size_t>(defect)]; }
  uint64_t total() const noexcept;
  // "3 malformed MIDI messages dropped (1 system exclusive, 2 truncated)", or
  // "" when nothing was dropped.
  std::string summary() const;

 private:
  std::array<uint64_t, kMidiDefectCount> counts_{};
};

}  // namespace kvhost

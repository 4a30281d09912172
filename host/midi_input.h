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
#include <string>

#include "boundary.h"

namespace kvhost {

// Why a message was dropped.
enum class MidiDefect : uint8_t {
  none,             // well-formed: it goes to the module
  empty,            // no bytes at all
  systemExclusive,  // 0xF0 ... 0xF7: no MidiMessage holds one
  strayData,        // starts with a data byte (below 0x80) instead of a status byte
  undefinedStatus,  // 0xF4 or 0xF5, which start no message
  truncated,        // fewer data bytes than its status needs, or a byte of 0x80 or
                    // above where a data byte belongs
  overLong,         // bytes beyond the ones its status takes
};
inline constexpr size_t kMidiDefectCount = 7;

// The short name of a reason: "system exclusive", "truncated", ...
const char* midiDefectName(MidiDefect defect) noexcept;

// checkMidiBytes for every case; checkMidiBytes takes the usual one inline.
MidiDefect checkMidiBytesInFull(const uint8_t* bytes, size_t size, MidiMessage& message) noexcept;

// One message as bytes on the wire (a JACK event, an LV2 atom, a Web MIDI
// message). MidiDefect::none and `message` set to the packed message (bits
// 24-31 clear) when the bytes are one well-formed message; otherwise `message`
// is left alone.
inline MidiDefect checkMidiBytes(const uint8_t* bytes, size_t size, MidiMessage& message) noexcept {
  // The usual case, in a few operations: a three-byte channel message (not a
  // program change or channel pressure, 0xC0-0xDF, which take one data byte).
  // Its type is the status byte's high nibble: 8, 9, A, B or E, the bits of
  // 0x4F00 (a data byte, 0 to 7, has none).
  if (size == 3 && bytes != nullptr) {
    const uint32_t status = bytes[0], data1 = bytes[1], data2 = bytes[2];
    if ((0x4F00u >> (status >> 4) & 1u) != 0 && ((data1 | data2) & 0x80u) == 0) {
      message = status | data1 << 8 | data2 << 16;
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

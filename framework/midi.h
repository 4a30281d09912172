// The MIDI vocabulary: message types, the parts of a packed MidiMessage and
// builders for new ones. Header-only and constexpr, so a module pays nothing
// for using it; it needs nothing but boundary.h and serves modules, hosts,
// tools and fuzz targets alike.
//
// A MidiMessage (boundary.h) holds the status byte in bits 0-7 (type in the
// high nibble, channel 0-15 in the low nibble), the first data byte in bits
// 8-15 and the second in bits 16-23. Bits 24-31 are clear in a message a
// module builds.
#pragma once

#include <array>
#include <cstdint>

#include "boundary.h"

namespace kvmidi {

// Message types: the high nibble of the status byte.
inline constexpr uint32_t noteOff = 0x80;
inline constexpr uint32_t noteOn = 0x90;
inline constexpr uint32_t polyPressure = 0xA0;
inline constexpr uint32_t controlChange = 0xB0;
inline constexpr uint32_t programChange = 0xC0;
inline constexpr uint32_t channelPressure = 0xD0;
inline constexpr uint32_t pitchBend = 0xE0;
// System messages (clock, active sensing, system exclusive, ...): status
// bytes 0xF0 to 0xFF, which carry no channel.
inline constexpr uint32_t system = 0xF0;
// Two system real-time status bytes.
inline constexpr uint32_t timingClock = 0xF8;
inline constexpr uint32_t activeSensing = 0xFE;

// Controllers of the channel mode messages that end every sounding note.
inline constexpr uint32_t allSoundOff = 120;
inline constexpr uint32_t allNotesOff = 123;

// The centre of the 14-bit pitch-bend range.
inline constexpr int32_t pitchBendCentre = 8192;

// The parts of a message.
constexpr uint32_t statusOf(MidiMessage message) noexcept { return message & 0xFFu; }
// The type nibble of the status byte (noteOn, ..., system); for a word without
// a status bit (low byte below 0x80) a value below noteOff.
constexpr uint32_t typeOf(MidiMessage message) noexcept { return message & 0xF0u; }
// The channel 0-15 (MIDI channel 1-16) of a channel message.
constexpr uint32_t channelOf(MidiMessage message) noexcept { return message & 0x0Fu; }
// The first data byte: the note number of a note or pressure message, the
// controller of a control change.
constexpr uint32_t data1Of(MidiMessage message) noexcept { return (message >> 8) & 0xFFu; }
// The second data byte: the velocity of a note message, a controller's value.
constexpr uint32_t data2Of(MidiMessage message) noexcept { return (message >> 16) & 0xFFu; }
// Bits 24-31, which no MIDI message uses.
constexpr uint32_t topByteOf(MidiMessage message) noexcept { return message >> 24; }
// A pitch bend's value, -8192 to 8191, 0 in the centre.
constexpr int32_t pitchBendOf(MidiMessage message) noexcept {
  return static_cast<int32_t>((data1Of(message) & 0x7Fu) | (data2Of(message) & 0x7Fu) << 7) -
         pitchBendCentre;
}

constexpr bool isNote(MidiMessage message) noexcept {
  return typeOf(message) == noteOn || typeOf(message) == noteOff;
}
constexpr bool isSystem(MidiMessage message) noexcept { return typeOf(message) == system; }
// A note that starts sounding: a note-on with a velocity above 0.
constexpr bool startsNote(MidiMessage message) noexcept {
  return typeOf(message) == noteOn && data2Of(message) != 0;
}
// A note that stops sounding: a note-off, or a note-on with velocity 0.
constexpr bool endsNote(MidiMessage message) noexcept {
  return typeOf(message) == noteOff || (typeOf(message) == noteOn && data2Of(message) == 0);
}

// The data bytes that follow a status byte on the wire: 1 for program change,
// channel pressure, time-code quarter frame and song select, 2 for every other
// channel message and song position, 0 for tune request and the real-time
// bytes. -1 for a byte that starts no message a MidiMessage can hold: no
// status byte, system exclusive and its end, and the undefined 0xF4 and 0xF5.
constexpr int dataByteCount(uint32_t status) noexcept {
  if (status < 0x80u || status > 0xFFu) return -1;
  if (status < system) {
    const uint32_t type = status & 0xF0u;
    return type == programChange || type == channelPressure ? 1 : 2;
  }
  switch (status) {
    case 0xF0u:
    case 0xF4u:
    case 0xF5u:
    case 0xF7u:
      return -1;
    case 0xF1u:
    case 0xF3u:
      return 1;
    case 0xF2u:
      return 2;
    default:
      return 0;
  }
}

// The bytes a packed message takes on the wire: its status byte and data
// bytes, 1 to 3; 0 for a word that holds no MIDI message.
constexpr uint32_t wireLength(MidiMessage message) noexcept {
  const int data = dataByteCount(statusOf(message));
  return data < 0 ? 0u : static_cast<uint32_t>(data) + 1u;
}

// wireLength of every status byte, for code that asks on every message: a
// lookup in place of the tests.
inline constexpr std::array<uint8_t, 256> wireLengthOfStatus = [] {
  std::array<uint8_t, 256> lengths{};
  for (uint32_t status = 0; status < 256; ++status)
    lengths[status] = static_cast<uint8_t>(wireLength(status));
  return lengths;
}();

// Builders. Each part is cut to its width, so the parts never overlap.
constexpr MidiMessage message(uint32_t status, uint32_t data1 = 0, uint32_t data2 = 0) noexcept {
  return (status & 0xFFu) | (data1 & 0xFFu) << 8 | (data2 & 0xFFu) << 16;
}
constexpr MidiMessage channelMessage(uint32_t type, uint32_t channel, uint32_t data1 = 0,
                                     uint32_t data2 = 0) noexcept {
  return message((type & 0xF0u) | (channel & 0x0Fu), data1, data2);
}
constexpr MidiMessage noteOnMessage(uint32_t channel, uint32_t note, uint32_t velocity) noexcept {
  return channelMessage(noteOn, channel, note, velocity);
}
constexpr MidiMessage noteOffMessage(uint32_t channel, uint32_t note,
                                     uint32_t velocity = 0) noexcept {
  return channelMessage(noteOff, channel, note, velocity);
}
// value -8192 to 8191, 0 in the centre.
constexpr MidiMessage pitchBendMessage(uint32_t channel, int32_t value) noexcept {
  const auto raw = static_cast<uint32_t>(value + pitchBendCentre);
  return channelMessage(pitchBend, channel, raw & 0x7Fu, (raw >> 7) & 0x7Fu);
}

// The same message with bits 24-31 cleared.
constexpr MidiMessage withoutTopByte(MidiMessage message) noexcept { return message & 0xFFFFFFu; }
// The same message on another channel (0-15), bits 24-31 kept.
constexpr MidiMessage withChannel(MidiMessage message, uint32_t channel) noexcept {
  return (message & ~0x0Fu) | (channel & 0x0Fu);
}

static_assert(noteOnMessage(2, 60, 100) == 0x643C92u);
static_assert(startsNote(0x643C92u) && !startsNote(0x003C92u) && endsNote(0x003C92u) &&
              endsNote(0x403C82u) && !endsNote(0x643C92u));
static_assert(dataByteCount(0xC5) == 1 && dataByteCount(0xE0) == 2 && dataByteCount(0xF8) == 0 &&
              dataByteCount(0xF2) == 2 && dataByteCount(0x7F) == -1 && dataByteCount(0xF0) == -1);
static_assert(pitchBendOf(pitchBendMessage(0, -8192)) == -8192);
static_assert(pitchBendOf(pitchBendMessage(15, 8191)) == 8191);

}  // namespace kvmidi

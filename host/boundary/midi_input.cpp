/*
 * Classifies incoming MIDI as well-formed or by the reason it is dropped, and names and tallies
 * those reasons. The byte checker and the packed-word checker share statusDefect, so both judge a
 * status byte by the same rules. checkMidiBytesInFull returns the first defect it meets: the
 * status first, then each data byte in order, then the length.
 */
#include "midi_input.h"

#include "midi.h"

namespace kvhost {

const char* midiDefectName(MidiDefect defect) noexcept {
  switch (defect) {
    case MidiDefect::none:
      return "well-formed";
    case MidiDefect::empty:
      return "empty";
    case MidiDefect::systemExclusive:
      return "system exclusive";
    case MidiDefect::strayData:
      return "stray data";
    case MidiDefect::undefinedStatus:
      return "undefined status";
    case MidiDefect::truncated:
      return "truncated";
    case MidiDefect::overLong:
      return "over-long";
    case MidiDefect::dataOver127:
      return "data byte over 127";
    // count is no reason, so it falls through to "?" like any value outside the enumeration.
    case MidiDefect::count:
      break;
  }
  return "?";
}

namespace {

// What is wrong with a status byte, and how many data bytes it takes.
MidiDefect statusDefect(uint32_t status, int& dataBytes) noexcept {
  // Status checks run in this order, so a byte such as 0x40 is stray data before anything else is
  // asked; dataBytes is set only when the status passes both earlier tests.
  if (status < 0x80u) return MidiDefect::strayData;
  if (status == 0xF0u || status == 0xF7u) return MidiDefect::systemExclusive;
  dataBytes = kvmidi::dataByteCount(status);
  return dataBytes < 0 ? MidiDefect::undefinedStatus : MidiDefect::none;
}

}  // namespace

MidiDefect checkMidiBytesInFull(const uint8_t* bytes, size_t size, MidiMessage& message) noexcept {
  if (bytes == nullptr || size == 0) return MidiDefect::empty;
  int dataBytes = 0;
  if (const MidiDefect defect = statusDefect(bytes[0], dataBytes); defect != MidiDefect::none)
    return defect;
  const auto needed = static_cast<size_t>(dataBytes);
  // Each needed position is tested for presence first, then for a high bit: "90 A0" is data over
  // 127 at byte 1, while "90 3C" is truncated at byte 2.
  for (size_t i = 1; i <= needed; ++i) {
    if (i >= size) return MidiDefect::truncated;
    if (bytes[i] >= 0x80u) return MidiDefect::dataOver127;
  }
  if (size > needed + 1) return MidiDefect::overLong;
  message = kvmidi::message(bytes[0], needed > 0 ? bytes[1] : 0u, needed > 1 ? bytes[2] : 0u);
  return MidiDefect::none;
}

MidiDefect checkMidiMessage(MidiMessage message) noexcept {
  int dataBytes = 0;
  if (const MidiDefect defect = statusDefect(kvmidi::statusOf(message), dataBytes);
      defect != MidiDefect::none)
    return defect;
  const uint32_t data[2] = {kvmidi::data1Of(message), kvmidi::data2Of(message)};
  for (int i = 0; i < dataBytes; ++i)
    if (data[i] >= 0x80u) return MidiDefect::dataOver127;
  // Bits beyond the status byte and its data bytes.
  const uint32_t used = dataBytes == 0 ? 0xFFu : dataBytes == 1 ? 0xFFFFu : 0xFFFFFFu;
  // For a status that takes one data byte, a nonzero second data byte or anything in bits 24-31
  // makes the word over-long.
  return (message & ~used) != 0 ? MidiDefect::overLong : MidiDefect::none;
}

uint64_t MidiDropCounts::total() const noexcept {
  uint64_t sum = 0;
  for (const uint64_t n : counts_) sum += n;
  return sum;
}

std::string MidiDropCounts::summary() const {
  const uint64_t all = total();
  if (all == 0) return "";
  std::string parts;
  for (size_t i = 0; i < kMidiDefectCount; ++i) {
    // admit never counts index 0 (none), so only real reasons appear, in their enumeration order.
    if (counts_[i] == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(counts_[i]) + " " + midiDefectName(static_cast<MidiDefect>(i));
  }
  return std::to_string(all) + " malformed MIDI message" + (all == 1 ? "" : "s") + " dropped (" +
         parts + ")";
}

}  // namespace kvhost

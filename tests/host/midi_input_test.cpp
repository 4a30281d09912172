// The rule for MIDI from outside: only a status byte and exactly its data
// bytes reach a module; the rest is dropped whole and counted by reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "midi_input.h"

namespace {

using kvhost::MidiDefect;

TEST(MidiInput, BytesOnTheWire) {
  struct Case {
    std::vector<uint8_t> bytes;
    MidiDefect defect;
    MidiMessage message;  // when well-formed
  };
  const std::vector<Case> cases = {
      {{0x90, 0x3C, 0x64}, MidiDefect::none, 0x643C90},
      {{0x93, 0x3C, 0x00}, MidiDefect::none, 0x003C93},  // a velocity-0 note-on is well-formed
      {{0xC5, 0x07}, MidiDefect::none, 0x0007C5},
      {{0xF8}, MidiDefect::none, 0x0000F8},
      {{0xF2, 0x01, 0x7F}, MidiDefect::none, 0x7F01F2},
      {{}, MidiDefect::empty, 0},
      {{0x90, 0x90, 0x90}, MidiDefect::dataOver127, 0},  // status bytes where data belongs
      {{0x90, 0xA0, 0x64}, MidiDefect::dataOver127, 0},  // would hold note 160
      {{0xB0, 0xFF, 0xFF}, MidiDefect::dataOver127, 0},
      {{0x90, 0x3C, 0x80}, MidiDefect::dataOver127, 0},
      {{0xE0}, MidiDefect::truncated, 0},  // not a full-down pitch bend
      {{0x90, 0x3C}, MidiDefect::truncated, 0},
      {{0xC5}, MidiDefect::truncated, 0},
      {{0x3C, 0x64}, MidiDefect::strayData, 0},
      {{0x00}, MidiDefect::strayData, 0},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, MidiDefect::systemExclusive, 0},
      {{0xF7}, MidiDefect::systemExclusive, 0},
      {{0xF4}, MidiDefect::undefinedStatus, 0},
      {{0xF5, 0x00}, MidiDefect::undefinedStatus, 0},
      {{0x90, 0x3C, 0x64, 0x3E, 0x64}, MidiDefect::overLong, 0},  // two notes in one event
      {{0xC5, 0x07, 0x00}, MidiDefect::overLong, 0},
      {{0xF8, 0x00}, MidiDefect::overLong, 0},
  };
  for (const Case& c : cases) {
    MidiMessage message = 0xDEADBEEF;
    EXPECT_EQ(kvhost::checkMidiBytes(c.bytes.data(), c.bytes.size(), message), c.defect)
        << testing::PrintToString(c.bytes);
    EXPECT_EQ(message, c.defect == MidiDefect::none ? c.message : 0xDEADBEEF)
        << testing::PrintToString(c.bytes);
  }
  MidiMessage unused = 0;
  EXPECT_EQ(kvhost::checkMidiBytes(nullptr, 3, unused), MidiDefect::empty);
}

// The inline rule for 1 to 3 bytes answers as the full rule does, for every
// status byte with data bytes on both sides of the high bit.
TEST(MidiInput, ShortMessagesAsTheFullRuleHasThem) {
  const uint8_t data[] = {0x00, 0x3C, 0x7F, 0x80, 0xF8};
  for (uint32_t status = 0; status < 256; ++status) {
    for (const uint8_t first : data) {
      for (const uint8_t second : data) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(status), first, second};
        for (size_t size = 1; size <= 3; ++size) {
          MidiMessage inline_ = 0xDEADBEEF, full = 0xDEADBEEF;
          EXPECT_EQ(kvhost::checkMidiBytes(bytes, size, inline_),
                    kvhost::checkMidiBytesInFull(bytes, size, full))
              << std::hex << status << " " << +first << " " << +second << ", " << size;
          EXPECT_EQ(inline_, full);
        }
      }
    }
  }
}

TEST(MidiInput, PackedWords) {
  const std::vector<std::pair<MidiMessage, MidiDefect>> cases = {
      {0x643C90, MidiDefect::none},
      {0x0007C5, MidiDefect::none},
      {0x0000F8, MidiDefect::none},
      {0x7F7FE0, MidiDefect::none},
      {0x64A090, MidiDefect::dataOver127},
      {0x803C90, MidiDefect::dataOver127},
      {0x0080C0, MidiDefect::dataOver127},
      {0x01643C90, MidiDefect::overLong},
      {0x0107C5, MidiDefect::overLong},
      {0x000100F8, MidiDefect::overLong},
      {0x643C10, MidiDefect::strayData},
      {0x0000F0, MidiDefect::systemExclusive},
      {0x0000F7, MidiDefect::systemExclusive},
      {0x0000F5, MidiDefect::undefinedStatus},
  };
  for (const auto& [message, defect] : cases)
    EXPECT_EQ(kvhost::checkMidiMessage(message), defect) << std::hex << message;
}

TEST(MidiInput, CountsByReason) {
  kvhost::MidiDropCounts counts;
  EXPECT_EQ(counts.summary(), "");
  EXPECT_TRUE(counts.admit(MidiDefect::none));
  EXPECT_FALSE(counts.admit(MidiDefect::truncated));
  EXPECT_FALSE(counts.admit(MidiDefect::systemExclusive));
  EXPECT_FALSE(counts.admit(MidiDefect::truncated));
  EXPECT_EQ(counts.total(), 3u);
  EXPECT_EQ(counts.count(MidiDefect::truncated), 2u);
  EXPECT_EQ(counts.summary(),
            "3 malformed MIDI messages dropped (1 system exclusive, 2 truncated)");
}

}  // namespace

// ex_Transpose through the reference host, as a host drives it: described,
// opened with its defaults written, then fed MIDI.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "midi.h"
#include "random_session.h"
#include "reference_host.h"

namespace {

using kvhost::HostedModule;
using kvhost::ModuleLibrary;
using kvhost::SentMessage;

class TransposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = ModuleLibrary::load(
        std::string(KV_TEST_MODULE_DIR) + "/ex_Transpose" + KV_LIBRARY_SUFFIX, error);
    ASSERT_TRUE(library) << error;
    module = HostedModule::make(*library, error);
    ASSERT_TRUE(module) << error;
  }

  std::unique_ptr<ModuleLibrary> library;
  std::unique_ptr<HostedModule> module;
};

TEST_F(TransposeTest, DefaultsToAnOctaveUpAndPassesEverythingElse) {
  const auto& pins = module->describePins();
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(pins[2].name, "Semitones");
  EXPECT_EQ(pins[2].defaultValue, "12");

  module->open();
  module->sendMidi(10, kvmidi::noteOnMessage(3, 60, 99));
  module->sendMidi(20, kvmidi::noteOffMessage(3, 60, 7));
  const MidiMessage control = kvmidi::channelMessage(kvmidi::controlChange, 3, 7, 100);
  module->sendMidi(30, control);
  module->sendMidi(40, kvmidi::timingClock);
  const std::vector<SentMessage> expected = {
      {1, kvmidi::noteOnMessage(3, 72, 99), 10},
      {1, kvmidi::noteOffMessage(3, 72, 7), 20},
      {1, control, 30},
      {1, kvmidi::timingClock, 40},
  };
  EXPECT_EQ(module->sent(), expected);
}

// Notes that would leave 0-127 are dropped, whatever the host wrote.
TEST_F(TransposeTest, MovesNotesByTheSettingAndDropsThoseOutOfRange) {
  struct Case {
    int32_t semitones;
    uint32_t note;
    int32_t expected;  // -1: nothing sent
  };
  const Case cases[] = {{0, 60, 60},          {-12, 60, 48}, {-60, 60, 0},  {-61, 60, -1},
                        {67, 60, 127},        {68, 60, -1},  {127, 0, 127}, {INT32_MAX, 1, -1},
                        {INT32_MIN, 127, -1}, {1, 127, -1}};
  module->open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.semitones) + " from " + std::to_string(c.note));
    module->clearSent();
    ASSERT_TRUE(module->setPinValue(2, c.semitones));
    module->sendMidi(0, kvmidi::noteOnMessage(0, c.note, 64));
    module->sendMidi(1, kvmidi::noteOffMessage(0, c.note));
    if (c.expected < 0) {
      EXPECT_TRUE(module->sent().empty());
    } else {
      const auto moved = static_cast<uint32_t>(c.expected);
      const std::vector<SentMessage> expected = {{1, kvmidi::noteOnMessage(0, moved, 64), 0},
                                                 {1, kvmidi::noteOffMessage(0, moved), 1}};
      EXPECT_EQ(module->sent(), expected);
    }
  }
}

// A note is released where it was sent, and its pressure follows it, even
// after "Semitones" changed while it was held.
TEST_F(TransposeTest, NoteMessagesFollowTheirNoteOn) {
  module->open();
  module->sendMidi(0, kvmidi::noteOnMessage(2, 60, 90));   // sent as 72
  module->sendMidi(0, kvmidi::noteOnMessage(2, 120, 90));  // 132: dropped
  ASSERT_TRUE(module->setPinValue(2, -12));
  module->sendMidi(1, kvmidi::channelMessage(kvmidi::polyPressure, 2, 60, 40));
  module->sendMidi(2, kvmidi::noteOffMessage(2, 60));
  module->sendMidi(3, kvmidi::noteOnMessage(2, 120, 0));  // its note-on was dropped: so is it
  module->sendMidi(4, kvmidi::noteOffMessage(2, 61));     // never pressed: moved as set now
  const std::vector<SentMessage> expected = {
      {1, kvmidi::noteOnMessage(2, 72, 90), 0},
      {1, kvmidi::channelMessage(kvmidi::polyPressure, 2, 72, 40), 1},
      {1, kvmidi::noteOffMessage(2, 72), 2},
      {1, kvmidi::noteOffMessage(2, 49), 4},
  };
  EXPECT_EQ(module->sent(), expected);
}

// A player who turns "Semitones" at random while keys are held: once every
// key is up, nothing sounds.
TEST_F(TransposeTest, NoNoteLeftSoundingWhenEveryKeyIsUp) {
  module->open();
  kvtest::Session session;
  session.moveSetting = [&](std::mt19937& random) {
    ASSERT_TRUE(module->setPinValue(2, static_cast<int32_t>(random() % 49) - 24));
  };
  kvtest::Synths synths;
  session.play(*module, synths);
  EXPECT_TRUE(synths.sounding.empty()) << synths.sounding.size() << " notes left sounding";
}

TEST_F(TransposeTest, SendsNothingWithoutAnOutputPin) {
  module->open(1);
  module->sendMidi(0, kvmidi::noteOnMessage(0, 60, 64));
  EXPECT_TRUE(module->sent().empty());
}

}  // namespace

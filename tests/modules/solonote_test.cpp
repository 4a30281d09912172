// rv_Solonote through its library: note-priority scenarios, and a comparison
// against a plain model of the note table and its full scans.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "module_host.h"
#include "random_session.h"

namespace {

using namespace kvtest;

constexpr int32_t outputPin = 1;
constexpr int32_t modeDescription = 2;

// One step of a scenario: a MIDI message, or a change the host makes, and
// what the module sends in answer.
struct Step {
  enum class Kind { midi, modeName, modeValue, reopen };
  Kind kind = Kind::midi;
  int32_t timestamp = 0;
  MidiMessage message = 0;
  std::string modeName;
  int32_t modeValue = 0;
  std::vector<SentMessage> expected;
};

Step in(int32_t timestamp, MidiMessage message, std::vector<SentMessage> expected = {}) {
  return {Step::Kind::midi, timestamp, message, {}, 0, std::move(expected)};
}
Step mode(const std::string& name) { return {Step::Kind::modeName, 0, 0, name, 0, {}}; }
Step modeValue(int32_t value) { return {Step::Kind::modeValue, 0, 0, {}, value, {}}; }
Step reopen() { return {Step::Kind::reopen, 0, 0, {}, 0, {}}; }

// A message leaving through "MIDI Out".
SentMessage out(int32_t timestamp, MidiMessage message) { return {outputPin, message, timestamp}; }

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

constexpr int32_t maxTime = std::numeric_limits<int32_t>::max();
constexpr int32_t minTime = std::numeric_limits<int32_t>::min();

// Scenarios start right after open, under the default priority Highest.
const std::vector<Scenario> scenarios = {
    {"HighestPressAndRelease",
     {in(10, noteOn(60, 100), {out(15, noteOn(60, 100))}),
      in(20, noteOn(64, 80), {out(20, noteOff(60)), out(25, noteOn(64, 80))}),
      // The velocity of an incoming note-off is never passed on.
      in(30, noteOff(64, 0, 64), {out(30, noteOff(64)), out(35, noteOn(60, 100))}),
      in(40, noteOff(60), {out(40, noteOff(60))})}},
    {"HighestIgnoresLowerNotesAndTheirRelease",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}), in(10, noteOn(55, 90)),
      in(20, noteOff(55)), in(30, noteOff(60), {out(30, noteOff(60))})}},
    {"LowestPressAndRelease",
     {mode("Lowest"), in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(10, noteOn(55, 70), {out(10, noteOff(60)), out(15, noteOn(55, 70))}),
      in(20, noteOn(64, 90)), in(30, noteOff(55), {out(30, noteOff(55)), out(35, noteOn(60, 100))}),
      in(40, noteOff(60), {out(40, noteOff(60)), out(45, noteOn(64, 90))}),
      in(50, noteOff(64), {out(50, noteOff(64))}),
      // Nothing sounds any more, so the next note sounds without a note-off.
      in(60, noteOn(70, 1), {out(65, noteOn(70, 1))})}},
    // Many keyboards and half of all MIDI songs end every note with a
    // note-on of velocity 0.
    {"VelocityZeroNoteOnReleasesItsKey",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(100, noteOn(60, 0), {out(100, noteOff(60))}),
      in(100, noteOn(62, 90), {out(105, noteOn(62, 90))}),
      in(200, noteOn(64, 80), {out(200, noteOff(62)), out(205, noteOn(64, 80))}),
      in(250, noteOn(62, 0)), in(300, noteOn(64, 0), {out(300, noteOff(64))}),
      in(400, noteOn(67, 70), {out(405, noteOn(67, 70))}),
      in(500, noteOn(67, 0), {out(500, noteOff(67))})}},
    {"VelocityZeroNoteOnReleasesItsKeyUnderLowest",
     {mode("Lowest"), in(0, noteOn(60, 100, 3), {out(5, noteOn(60, 100, 3))}),
      in(10, noteOn(55, 70, 3), {out(10, noteOff(60, 3)), out(15, noteOn(55, 70, 3))}),
      in(20, noteOn(55, 0, 3), {out(20, noteOff(55, 3)), out(25, noteOn(60, 100, 3))}),
      in(30, noteOn(60, 0, 3), {out(30, noteOff(60, 3))})}},
    {"RepeatedNoteOnReplacesVelocityAndOneNoteOffReleases",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(10, noteOn(64, 50), {out(10, noteOff(60)), out(15, noteOn(64, 50))}),
      in(20, noteOn(60, 30)), in(25, noteOn(60, 40)), in(26, noteOn(64, 51)),
      in(30, noteOff(64), {out(30, noteOff(64)), out(35, noteOn(60, 40))}),
      in(40, noteOff(60), {out(40, noteOff(60))}),
      in(50, noteOn(50, 1), {out(55, noteOn(50, 1))})}},
    {"NoteZeroUnderHighest",
     {in(0, noteOn(0, 100)),
      // Nothing sounds (0), so the release of note 0 counts as the release
      // of the sounding note.
      in(10, noteOff(0), {out(10, noteOff(0))}), modeValue(0), in(20, noteOn(60, 90)),
      mode("Highest"), in(30, noteOff(0), {out(30, noteOff(0)), out(35, noteOn(60, 90))}),
      in(40, noteOff(0)), in(45, noteOn(0, 5)),
      // Only note 0 is left: it never sounds.
      in(50, noteOff(60), {out(50, noteOff(60))})}},
    {"NoteZeroUnderLowest",
     {mode("Lowest"), in(0, noteOn(0, 100)), in(10, noteOff(0)), in(15, noteOn(0, 100)),
      in(20, noteOn(60, 90), {out(25, noteOn(60, 90))}),
      in(30, noteOn(30, 80), {out(30, noteOff(60)), out(35, noteOn(30, 80))}),
      in(40, noteOff(30), {out(40, noteOff(30)), out(45, noteOn(60, 90))}), in(50, noteOff(0)),
      in(60, noteOff(60), {out(60, noteOff(60))}), in(70, noteOff(0))}},
    // A note starts on the channel of the message that made it sound and
    // ends on the channel it started on, whatever channel ends it.
    {"ChannelsShareOneTableAndNoteOffsFollowTheirNoteOn",
     {in(0, noteOn(60, 100, 0), {out(5, noteOn(60, 100, 0))}),
      in(10, noteOn(64, 80, 1), {out(10, noteOff(60, 0)), out(15, noteOn(64, 80, 1))}),
      in(20, noteOff(64, 5), {out(20, noteOff(64, 1)), out(25, noteOn(60, 100, 5))}),
      in(30, noteOff(60, 15), {out(30, noteOff(60, 5))})}},
    {"AlternatingChannels",
     {mode("Lowest"), in(0, noteOn(60, 100, 0), {out(5, noteOn(60, 100, 0))}),
      in(10, noteOn(55, 90, 9), {out(10, noteOff(60, 0)), out(15, noteOn(55, 90, 9))}),
      in(20, noteOn(50, 80, 0), {out(20, noteOff(55, 9)), out(25, noteOn(50, 80, 0))}),
      in(30, noteOff(50, 9), {out(30, noteOff(50, 0)), out(35, noteOn(55, 90, 9))}),
      in(40, noteOff(55, 0), {out(40, noteOff(55, 9)), out(45, noteOn(60, 100, 0))}),
      in(50, noteOff(60, 9), {out(50, noteOff(60, 0))})}},
    // Each note ended while its note-on is still due ends at that note-on's
    // timestamp, sent after it: a zero-length note, never a note-off first.
    {"ChordOnOneTimestampAndItsRelease",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(0, noteOn(64, 90), {out(5, noteOff(60)), out(5, noteOn(64, 90))}),
      in(0, noteOn(67, 80), {out(5, noteOff(64)), out(5, noteOn(67, 80))}),
      in(100, noteOff(67), {out(100, noteOff(67)), out(105, noteOn(64, 90))}),
      in(100, noteOff(64), {out(105, noteOff(64)), out(105, noteOn(60, 100))}),
      in(100, noteOff(60), {out(105, noteOff(60))})}},
    {"ChordOnOneTimestampUnderLowest",
     {mode("Lowest"), in(7, noteOn(67, 80, 2), {out(12, noteOn(67, 80, 2))}),
      in(7, noteOn(64, 90, 2), {out(12, noteOff(67, 2)), out(12, noteOn(64, 90, 2))}),
      in(7, noteOn(60, 100, 2), {out(12, noteOff(64, 2)), out(12, noteOn(60, 100, 2))}),
      in(9, noteOff(60, 2), {out(12, noteOff(60, 2)), out(14, noteOn(64, 90, 2))})}},
    {"TapShorterThanTheDelay",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}), in(2, noteOff(60), {out(5, noteOff(60))}),
      // Exactly the delay later the note-on is no longer ahead.
      in(10, noteOn(62, 100), {out(15, noteOn(62, 100))}),
      in(15, noteOff(62), {out(15, noteOff(62))})}},
    {"MessagesOtherThanNotesChangeNothing",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}), in(1, midi(0xB0, 64, 127)),
      in(2, midi(0xA0, 60, 0)), in(3, midi(0xC0, 70)), in(4, midi(0xD0, 65)),
      in(5, midi(0xE0, 0x7F, 0x7F)), in(6, midi(0xF8)), in(7, midi(0xFF, 66, 1)),
      in(8, midi(0xF0, 67, 2)), in(9, midi(0x40, 68, 3)),
      in(20, noteOff(60), {out(20, noteOff(60))})}},
    {"OtherModeValuesKeepTrackOfHeldNotes",
     {modeValue(0), in(0, noteOn(60, 100)), in(10, noteOn(64, 80)), modeValue(3),
      in(20, noteOn(62, 70)), modeValue(-1), in(25, noteOff(62)), mode("Highest"),
      in(30, noteOn(50, 10), {out(35, noteOn(64, 80))}), mode("Lowest"),
      in(40, noteOn(55, 1), {out(40, noteOff(64)), out(45, noteOn(50, 10))})}},
    // The note sounding when the mode changes becomes the new priority's: a
    // press it finds ends it, and so does the release of its key. One voice.
    {"SwitchingModeHandsTheSoundingNoteOver",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(10, noteOn(64, 80), {out(10, noteOff(60)), out(15, noteOn(64, 80))}), mode("Lowest"),
      in(20, noteOn(55, 70), {out(20, noteOff(64)), out(25, noteOn(55, 70))}), in(30, noteOff(64)),
      mode("Highest"), in(40, noteOn(62, 50), {out(40, noteOff(55)), out(45, noteOn(62, 50))}),
      in(50, noteOn(70, 90), {out(50, noteOff(62)), out(55, noteOn(70, 90))}), mode("Lowest"),
      // Releasing a key that does not sound changes nothing, under either mode.
      in(60, noteOff(55)), in(70, noteOff(70), {out(70, noteOff(70)), out(75, noteOn(60, 100))}),
      in(80, noteOff(60), {out(80, noteOff(60)), out(85, noteOn(62, 50))}),
      in(90, noteOff(62), {out(90, noteOff(62))})}},
    {"ReleasingAHandedOverNoteSoundsTheNewPrioritysChoice",
     {in(0, noteOn(60, 100, 1), {out(5, noteOn(60, 100, 1))}),
      in(10, noteOn(64, 80, 2), {out(10, noteOff(60, 1)), out(15, noteOn(64, 80, 2))}),
      in(11, noteOn(67, 70, 2), {out(15, noteOff(64, 2)), out(16, noteOn(67, 70, 2))}),
      // Switched within the re-trigger delay: the note still due keeps its
      // channel and time, so its note-off is not sent before it.
      mode("Lowest"),
      in(12, noteOff(67, 5), {out(16, noteOff(67, 2)), out(17, noteOn(60, 100, 5))}),
      mode("Highest"), modeValue(0), in(20, noteOn(72, 9)), mode("Highest"),
      in(30, noteOff(60), {out(30, noteOff(60, 5)), out(35, noteOn(72, 9))}),
      in(40, noteOn(72, 0), {out(40, noteOff(72)), out(45, noteOn(64, 80))}),
      in(50, noteOff(64), {out(50, noteOff(64))})}},
    {"NotesAboveTheMidiRangeUnderLowest",
     {mode("Lowest"), in(0, noteOn(150, 100)), in(5, noteOn(160, 90)),
      in(10, noteOn(140, 80), {out(15, noteOn(140, 80))}),
      // The release search finds 150, which means "nothing sounds".
      in(20, noteOff(140), {out(20, noteOff(140))}),
      in(30, noteOff(150), {out(30, noteOff(150)), out(35, noteOn(160, 90))}),
      in(40, noteOff(160), {out(40, noteOff(160))})}},
    {"NotesAboveTheMidiRangeUnderHighest",
     {in(0, noteOn(199, 5), {out(5, noteOn(199, 5))}), in(10, noteOn(198, 6)),
      in(20, noteOff(199), {out(20, noteOff(199)), out(25, noteOn(198, 6))})}},
    {"NoteNumbersFrom200AreIgnored",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}), in(10, noteOn(200, 127)),
      in(11, noteOn(255, 1)), in(12, noteOff(200)), in(13, noteOff(255)),
      in(20, noteOff(60), {out(20, noteOff(60))}), mode("Lowest"), in(30, noteOn(230, 5)),
      in(40, noteOn(100, 3), {out(45, noteOn(100, 3))}),
      in(50, noteOff(100), {out(50, noteOff(100))})}},
    {"TimestampsWrapAround",
     {in(maxTime - 2, noteOn(60, 100), {out(minTime + 2, noteOn(60, 100))}),
      // 60 starts 3 units ahead, past the wrap: it ends there.
      in(maxTime, noteOn(64, 1), {out(minTime + 2, noteOff(60)), out(minTime + 4, noteOn(64, 1))}),
      // A clock that went back ends the note at once.
      in(-3, noteOn(70, 2), {out(-3, noteOff(64)), out(2, noteOn(70, 2))}),
      in(minTime, noteOn(80, 3), {out(minTime, noteOff(70)), out(minTime + 5, noteOn(80, 3))})}},
    {"TopByteIsIgnoredAndNeverSent",
     {in(0, 0xFF000000u | noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(10, 0x7F000000u | noteOff(60), {out(10, noteOff(60))})}},
    {"OpenAgainForgetsEverythingSilently",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(5, noteOn(64, 90), {out(5, noteOff(60)), out(10, noteOn(64, 90))}), reopen(),
      in(10, noteOn(50, 10), {out(15, noteOn(50, 10))}), in(20, noteOff(64)), in(30, noteOff(60))}},
};

class SolonoteScenario : public testing::TestWithParam<Scenario> {};

TEST_P(SolonoteScenario, SendsExactlyTheExpectedMessages) {
  std::unique_ptr<HostedModule> module = openModule("rv_Solonote");
  ASSERT_NE(module, nullptr);
  const std::vector<Step>& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case Step::Kind::midi:
        module->sendMidi(step.timestamp, step.message);
        break;
      case Step::Kind::modeName:
        setPin(*module, "Mode", step.modeName);
        break;
      case Step::Kind::modeValue:
        EXPECT_TRUE(module->setPinValue(modeDescription, step.modeValue));
        break;
      case Step::Kind::reopen:
        module->open(module->pinCount());
        break;
    }
    EXPECT_EQ(module->sent(), step.expected) << "step " << i;
    module->clearSent();
  }
}

INSTANTIATE_TEST_SUITE_P(Solonote, SolonoteScenario, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

// The note table and both priorities exactly as described, with the full
// scans over all 200 records that the module replaces by something faster.
// A sounding note remembers the channel and time of its note-on; its
// note-off goes out on that channel, and not before that note-on. A note-on
// with velocity 0 is a release, and the note sounding under one priority
// passes to the other with the first note message under it.
class SolonoteModel {
 public:
  int32_t mode = 1;

  std::vector<SentMessage> handle(int32_t t, MidiMessage message) {
    sent.clear();
    const uint32_t type = message & 0xF0u;
    const uint32_t channel = message & 0x0Fu;
    const auto note = static_cast<int32_t>((message >> 8) & 0xFFu);
    const auto velocity = static_cast<int32_t>((message >> 16) & 0xFFu);
    if ((type != 0x90u && type != 0x80u) || note >= 200) return sent;
    Priority& highest = priorities[0];
    Priority& lowest = priorities[1];
    // The note sounding under the other priority becomes this one's.
    if (mode == 1 && lowest.current != 150) {
      highest = lowest;
      lowest = {150};
    } else if (mode == 2 && highest.current != 0) {
      lowest = highest;
      highest = {0};
    }
    if (type == 0x90u && velocity != 0) {
      slots[static_cast<size_t>(note)] = {1, velocity};
      if (mode == 1) {
        const int32_t r = findHighestHeld();
        if (r == 0 || highest.current >= r) return sent;
        if (highest.current != 0) endSounding(t, highest);
        startSounding(t, channel, r, highest);
      } else if (mode == 2) {
        const int32_t r = findLowestHeld();
        if (r == 0 || lowest.current <= r) return sent;
        if (lowest.current != 150) endSounding(t, lowest);
        startSounding(t, channel, r, lowest);
      }
    } else {
      slots[static_cast<size_t>(note)] = {0, 0};
      if (mode == 1) {
        if (note != highest.current) return sent;
        if (note == 0) {
          sendOff(t, channel, note);  // nothing sounded: no note-on to follow
        } else {
          endSounding(t, highest);
        }
        const int32_t r = findHighestHeld();
        highest.current = 0;
        if (r != 0) startSounding(t, channel, r, highest);
      } else if (mode == 2) {
        if (note != lowest.current) return sent;
        if (note == 150) {
          sendOff(t, channel, note);
        } else {
          endSounding(t, lowest);
        }
        const int32_t r = findLowestHeld();
        lowest.current = 150;
        if (r != 0 && r != 150) startSounding(t, channel, r, lowest);
      }
    }
    return sent;
  }

 private:
  struct Slot {
    int32_t held = 0;
    int32_t velocity = 0;
  };
  struct Priority {
    int32_t current;
    uint32_t channel = 0;  // of the current note's note-on
    int32_t start = 0;     // and its time
  };

  int32_t findHighestHeld() const {
    int32_t result = 0;
    for (int32_t n = 0; n < 200; ++n) {
      if (slots[static_cast<size_t>(n)].held == 1) result = n;
    }
    return result;
  }
  int32_t findLowestHeld() const {
    int32_t result = 0;
    for (int32_t n = 0; n < 200; ++n) {
      if (slots[static_cast<size_t>(n)].held == 1 && result == 0) result = n;
    }
    return result;
  }
  static int32_t plus(int32_t t, uint32_t units) {
    return static_cast<int32_t>(static_cast<uint32_t>(t) + units);
  }
  // The current note ends at t, or at its note-on when that is 1 to 5 units
  // after t (counting across the wrap of the clock).
  void endSounding(int32_t t, const Priority& priority) {
    int32_t when = t;
    for (uint32_t ahead = 1; ahead <= 5; ++ahead) {
      if (plus(t, ahead) == priority.start) when = priority.start;
    }
    sendOff(when, priority.channel, priority.current);
  }
  void startSounding(int32_t t, uint32_t channel, int32_t note, Priority& priority) {
    const Slot& slot = slots[static_cast<size_t>(note)];
    priority = {note, channel, plus(t, 5)};
    sent.push_back(out(priority.start, noteOn(static_cast<uint32_t>(note),
                                              static_cast<uint32_t>(slot.velocity), channel)));
  }
  void sendOff(int32_t t, uint32_t channel, int32_t note) {
    sent.push_back(out(t, noteOff(static_cast<uint32_t>(note), channel)));
  }

  std::array<Slot, 200> slots{};
  std::array<Priority, 2> priorities = {Priority{0}, Priority{150}};
  std::vector<SentMessage> sent;
};

// Drives module and model with the same messages and compares every answer.
class ModelComparison {
 public:
  explicit ModelComparison(HostedModule& hosted) : module(hosted) {}

  void setMode(int32_t value) {
    model.mode = value;
    EXPECT_TRUE(module.setPinValue(modeDescription, value));
  }

  // False after the first difference, so a failing run reports one step.
  bool send(int32_t t, MidiMessage message) {
    module.clearSent();
    module.sendMidi(t, message);
    const std::vector<SentMessage> expected = model.handle(t, message);
    EXPECT_EQ(module.sent(), expected) << "message 0x" << std::hex << message << std::dec
                                       << " at step " << steps << " (mode " << model.mode << ")";
    ++steps;
    return module.sent() == expected;
  }

 private:
  HostedModule& module;
  SolonoteModel model;
  int steps = 0;
};

// Note numbers with extra weight: the ends of the table and of the MIDI
// range, note 0, the "nothing sounds" value 150, the word boundaries of a
// 64-bit set, and numbers past the table.
constexpr std::array<uint32_t, 18> edgeNotes = {0,   1,   2,   63,  64,  65,  126, 127, 128,
                                                149, 150, 151, 191, 192, 198, 199, 200, 255};

TEST(SolonoteModel, RandomMessagesMatchTheFullTableScan) {
  std::unique_ptr<HostedModule> module = openModule("rv_Solonote");
  ASSERT_NE(module, nullptr);
  ModelComparison compare(*module);
  std::mt19937 random(20261212);
  auto below = [&random](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
  };
  const std::array<int32_t, 6> modes = {1, 2, 1, 2, 0, 3};

  // Rounds alternate between filling the table (mostly note-ons) and
  // draining it (mostly note-offs), with a mode change now and then.
  for (int round = 0; round < 12; ++round) {
    const uint32_t onPercent = round % 2 == 0 ? 85 : 15;
    for (int i = 0; i < 1500; ++i) {
      if (below(200) == 0) compare.setMode(modes[below(static_cast<uint32_t>(modes.size()))]);
      const uint32_t note =
          below(4) == 0 ? edgeNotes[below(static_cast<uint32_t>(edgeNotes.size()))] : below(200);
      const uint32_t channel = below(16);
      const uint32_t velocity = below(128);
      MidiMessage message = below(100) < onPercent ? noteOn(note, velocity, channel)
                                                   : noteOff(note, channel, velocity);
      if (below(50) == 0) message = midi(0xA0u + 0x10u * below(6), note, velocity);  // not a note
      if (below(20) == 0) message |= below(256) << 24;
      const auto t = static_cast<int32_t>(random());
      ASSERT_TRUE(compare.send(t, message));
    }
  }
}

TEST(SolonoteModel, FullTableReleasedInRandomOrderMatchesUnderBothPriorities) {
  for (const int32_t priority : {1, 2}) {
    std::unique_ptr<HostedModule> module = openModule("rv_Solonote");
    ASSERT_NE(module, nullptr);
    ModelComparison compare(*module);
    compare.setMode(priority);
    std::mt19937 random(static_cast<uint32_t>(priority));
    std::vector<uint32_t> notes(200);
    for (uint32_t n = 0; n < 200; ++n) notes[n] = n;
    for (int pass = 0; pass < 3; ++pass) {
      std::shuffle(notes.begin(), notes.end(), random);
      for (const uint32_t n : notes) ASSERT_TRUE(compare.send(1000, noteOn(n, n % 128)));
      std::shuffle(notes.begin(), notes.end(), random);
      for (const uint32_t n : notes) ASSERT_TRUE(compare.send(2000, noteOff(n)));
    }
    // Every note held, then the sounding one released again and again: each
    // release hands over to the next note by priority.
    for (uint32_t n = 0; n < 200; ++n) ASSERT_TRUE(compare.send(3000, noteOn(n, 1 + n % 127)));
    for (uint32_t k = 0; k < 200; ++k) {
      const uint32_t n = priority == 1 ? 199 - k : k;
      ASSERT_TRUE(compare.send(4000, noteOff(n)));
    }
  }
}

// What a synthesizer makes of the output, played in time order (messages on
// one timestamp in the order they were sent): never two notes at once, never
// a note started twice, and at the end at most the one note still held.
TEST(SolonoteVoices, ReplayedOutputNeverSoundsTwoNotesAndLeavesNoneHanging) {
  for (const char* priority : {"Highest", "Lowest"}) {
    SCOPED_TRACE(priority);
    std::unique_ptr<HostedModule> module = openModule("rv_Solonote");
    ASSERT_NE(module, nullptr);
    setPin(*module, "Mode", priority);
    std::mt19937 random(7);
    auto below = [&random](uint32_t n) {
      return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    // Chords on one timestamp, taps shorter than the re-trigger delay, four
    // channels, velocity-0 note-ons and releases of notes not held.
    std::array<bool, 128> held{};
    int32_t t = 0;
    for (int i = 0; i < 200000; ++i) {
      if (below(3) == 0) t += static_cast<int32_t>(below(12));
      const uint32_t note = 40 + below(24);
      const uint32_t channel = below(4);
      if (below(2) == 0) {
        const uint32_t velocity = below(8) == 0 ? 0 : 1 + below(127);
        module->sendMidi(t, noteOn(note, velocity, channel));
        held[note] = velocity != 0;
      } else {
        module->sendMidi(t, noteOff(note, channel));
        held[note] = false;
      }
    }

    std::vector<SentMessage> played = module->sent();
    std::stable_sort(played.begin(), played.end(), [](const SentMessage& a, const SentMessage& b) {
      return a.timestamp < b.timestamp;
    });
    std::vector<std::pair<uint32_t, uint32_t>> sounding;  // channel, note
    for (size_t i = 0; i < played.size(); ++i) {
      const MidiMessage m = played[i].message;
      const std::pair<uint32_t, uint32_t> key = {m & 0x0Fu, (m >> 8) & 0xFFu};
      const auto found = std::find(sounding.begin(), sounding.end(), key);
      if ((m & 0xF0u) == 0x90u && (m >> 16) != 0) {
        ASSERT_EQ(found, sounding.end()) << "note started twice, message " << i;
        sounding.push_back(key);
        ASSERT_EQ(sounding.size(), 1u) << "two notes sounding at message " << i;
      } else if (found != sounding.end()) {
        sounding.erase(found);
      }
    }
    ASSERT_LE(sounding.size(), 1u);
    if (!sounding.empty()) {
      EXPECT_TRUE(held[sounding[0].second]) << "note left hanging";
    }
  }
}

// A player who switches the mode now and then while keys are held, and
// releases by note-off and by velocity-0 note-on: one note at a time, none
// left once every key is up, and once a key has been pressed under the
// current mode the line is the held keys' highest (or lowest) note.
TEST(SolonoteVoices, OneLineThroughModeChangesAndNoneLeftWhenEveryKeyIsUp) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::unique_ptr<HostedModule> module = openModule("rv_Solonote");
    ASSERT_NE(module, nullptr);
    int32_t priority = 1;
    bool settled = true;  // the line follows the priority
    int failures = 0;
    Session session;
    session.seed = seed;
    session.moveSetting = [&](std::mt19937& random) {
      priority = 1 + static_cast<int32_t>(random() % 2);
      setPin(*module, "Mode", priority == 1 ? "Highest" : "Lowest");
      settled = false;
    };
    session.afterMoment = [&](const Synths& synths, const Keys& keys, bool pressed) {
      if (pressed) settled = true;
      if (!settled || failures > 0) return;
      uint32_t expected = 0;  // none
      for (uint32_t note = 1; note < 128; ++note) {
        if (keys.held(note) && (expected == 0 || priority == 1)) expected = note;
      }
      const uint32_t sounding = synths.sounding.empty() ? 0 : std::get<2>(*synths.sounding.begin());
      if (sounding != expected) {
        ADD_FAILURE() << "sounding " << sounding << ", expected " << expected;
        ++failures;
      }
    };
    Synths synths;
    session.play(*module, synths);
    EXPECT_EQ(synths.mostAtOnce, 1u);
    EXPECT_TRUE(synths.sounding.empty()) << synths.sounding.size() << " notes left sounding";
  }
}

}  // namespace

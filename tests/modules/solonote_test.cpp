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
    {"VelocityZeroNoteOnHoldsTheNote",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}), in(10, noteOn(60, 0)),
      in(20, noteOn(64, 80), {out(20, noteOff(60)), out(25, noteOn(64, 80))}),
      in(30, noteOff(64), {out(30, noteOff(64)), out(35, noteOn(60, 0))}),
      in(40, noteOff(60), {out(40, noteOff(60))}),
      in(50, noteOn(62, 0), {out(55, noteOn(62, 0))})}},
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
    {"ChannelsShareOneTableAndAnswerOnTheIncomingChannel",
     {in(0, noteOn(60, 100, 0), {out(5, noteOn(60, 100, 0))}),
      in(10, noteOn(64, 80, 1), {out(10, noteOff(60, 1)), out(15, noteOn(64, 80, 1))}),
      in(20, noteOff(64, 5), {out(20, noteOff(64, 5)), out(25, noteOn(60, 100, 5))}),
      in(30, noteOff(60, 15), {out(30, noteOff(60, 15))})}},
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
      in(40, noteOn(55, 1), {out(45, noteOn(50, 10))})}},
    {"SwitchToLowestAndBackKeepsEachPrioritysCurrentNote",
     {in(0, noteOn(60, 100), {out(5, noteOn(60, 100))}),
      in(10, noteOn(64, 80), {out(10, noteOff(60)), out(15, noteOn(64, 80))}), mode("Lowest"),
      in(20, noteOn(55, 70), {out(25, noteOn(55, 70))}), in(30, noteOff(64)), mode("Highest"),
      in(40, noteOn(62, 50)),
      in(50, noteOn(70, 90), {out(50, noteOff(64)), out(55, noteOn(70, 90))}), mode("Lowest"),
      in(60, noteOff(55), {out(60, noteOff(55)), out(65, noteOn(60, 100))})}},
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
      in(maxTime, noteOn(64, 1), {out(maxTime, noteOff(60)), out(minTime + 4, noteOn(64, 1))}),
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
    if (type == 0x90u) {
      slots[static_cast<size_t>(note)] = {1, velocity};
      if (mode == 1) {
        const int32_t r = findHighestHeld();
        if (r == 0 || currentHighest >= r) return sent;
        if (currentHighest != 0) sendOff(t, channel, currentHighest);
        sendOn(t, channel, r);
        currentHighest = r;
      } else if (mode == 2) {
        const int32_t r = findLowestHeld();
        if (r == 0 || currentLowest <= r) return sent;
        if (currentLowest != 150) sendOff(t, channel, currentLowest);
        sendOn(t, channel, r);
        currentLowest = r;
      }
    } else {
      slots[static_cast<size_t>(note)] = {0, 0};
      if (mode == 1) {
        if (note != currentHighest) return sent;
        sendOff(t, channel, note);
        const int32_t r = findHighestHeld();
        if (r != 0) sendOn(t, channel, r);
        currentHighest = r;
      } else if (mode == 2) {
        if (note != currentLowest) return sent;
        sendOff(t, channel, note);
        const int32_t r = findLowestHeld();
        if (r == 0 || r == 150) {
          currentLowest = 150;
          return sent;
        }
        sendOn(t, channel, r);
        currentLowest = r;
      }
    }
    return sent;
  }

 private:
  struct Slot {
    int32_t held = 0;
    int32_t velocity = 0;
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
  void sendOff(int32_t t, uint32_t channel, int32_t note) {
    sent.push_back(out(t, noteOff(static_cast<uint32_t>(note), channel)));
  }
  void sendOn(int32_t t, uint32_t channel, int32_t note) {
    const auto later = static_cast<int32_t>(static_cast<uint32_t>(t) + 5u);
    const Slot& slot = slots[static_cast<size_t>(note)];
    sent.push_back(out(
        later, noteOn(static_cast<uint32_t>(note), static_cast<uint32_t>(slot.velocity), channel)));
  }

  std::array<Slot, 200> slots{};
  int32_t currentHighest = 0;
  int32_t currentLowest = 150;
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

}  // namespace

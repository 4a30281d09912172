// rv_Keyrange through its library: which zone every note number reaches
// under various bounds, what is forwarded, and what is dropped.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module_host.h"
#include "random_session.h"

namespace {

using namespace kvtest;

constexpr int32_t firstBoundDescription = 6;  // "A"; "B" to "D" follow

// A run of note numbers, first to last inclusive, that reaches one zone.
struct Range {
  uint32_t first;
  uint32_t last;
  int32_t zone;
};

struct ZoneCase {
  const char* name;
  std::vector<int32_t> bounds;  // A, B, C, D; empty keeps the defaults
  std::vector<Range> ranges;    // together they cover 0 to 255
};
void PrintTo(const ZoneCase& zoneCase, std::ostream* out) { *out << zoneCase.name; }

constexpr int32_t intMin = std::numeric_limits<int32_t>::min();
constexpr int32_t intMax = std::numeric_limits<int32_t>::max();

const std::vector<ZoneCase> zoneCases = {
    {"DefaultBounds", {}, {{0, 35, 1}, {36, 47, 2}, {48, 59, 3}, {60, 71, 4}, {72, 255, 5}}},
    {"AscendingBoundsFromZero", {0, 1, 2, 3}, {{0, 0, 2}, {1, 1, 3}, {2, 2, 4}, {3, 255, 5}}},
    {"AtOrAboveDAlwaysZone5", {72, 80, 90, 40}, {{0, 39, 1}, {40, 255, 5}}},
    {"EqualAandB", {48, 48, 60, 72}, {{0, 47, 1}, {48, 59, 3}, {60, 71, 4}, {72, 255, 5}}},
    {"AllBoundsEqual", {60, 60, 60, 60}, {{0, 59, 1}, {60, 255, 5}}},
    {"OutOfOrderLaterTestWins",
     {60, 48, 72, 84},
     {{0, 47, 1}, {48, 71, 3}, {72, 83, 4}, {84, 255, 5}}},
    {"NegativeA", {-1, 48, 60, 72}, {{0, 47, 2}, {48, 59, 3}, {60, 71, 4}, {72, 255, 5}}},
    {"DAboveMidiRange",
     {36, 48, 60, 128},
     {{0, 35, 1}, {36, 47, 2}, {48, 59, 3}, {60, 127, 4}, {128, 255, 5}}},
    {"AllNegative", {-100, -50, -10, -1}, {{0, 255, 5}}},
    {"ExtremeBoundsZone3", {intMin, intMin, intMax, intMax}, {{0, 255, 3}}},
    {"ExtremeBoundsZone5", {intMax, intMax, intMax, intMin}, {{0, 255, 5}}},
    {"ExtremeBoundsZone1", {intMax, intMax, intMax, intMax}, {{0, 255, 1}}},
};

class KeyrangeZones : public testing::TestWithParam<ZoneCase> {};

TEST_P(KeyrangeZones, EveryNoteNumberReachesItsZone) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  const ZoneCase& zoneCase = GetParam();
  for (size_t i = 0; i < zoneCase.bounds.size(); ++i) {
    ASSERT_TRUE(
        module->setPinValue(firstBoundDescription + static_cast<int32_t>(i), zoneCase.bounds[i]));
  }
  for (const Range& range : zoneCase.ranges) {
    for (uint32_t note = range.first; note <= range.last; ++note) {
      const auto t = static_cast<int32_t>(note) - 100;
      const MidiMessage on = noteOn(note, 1 + note % 127, note % 16);
      const MidiMessage off = noteOff(note, note % 16, 64);
      module->clearSent();
      module->sendMidi(t, on);
      module->sendMidi(t + 1, off);
      const std::vector<SentMessage> expected = {{range.zone, on, t}, {range.zone, off, t + 1}};
      ASSERT_EQ(module->sent(), expected) << "note " << note;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keyrange, KeyrangeZones, testing::ValuesIn(zoneCases),
                         [](const testing::TestParamInfo<ZoneCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Keyrange, BoundsSetByNameAsAUserWould) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  setPin(*module, "A", "-5");
  setPin(*module, "B", "10");
  setPin(*module, "C", "20");
  setPin(*module, "D", "300");
  for (const uint32_t note : {0u, 9u, 10u, 19u, 20u, 255u}) module->sendMidi(0, noteOn(note, 9));
  const std::vector<SentMessage> expected = {{2, noteOn(0, 9), 0},  {2, noteOn(9, 9), 0},
                                             {3, noteOn(10, 9), 0}, {3, noteOn(19, 9), 0},
                                             {4, noteOn(20, 9), 0}, {4, noteOn(255, 9), 0}};
  EXPECT_EQ(module->sent(), expected);
}

TEST(Keyrange, ForwardsTheWordUnchangedButForItsTopByte) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  struct Case {
    MidiMessage in;
    int32_t timestamp;
    SentMessage expected;
  };
  const std::vector<Case> cases = {
      {noteOn(64, 100, 2), 7, {4, noteOn(64, 100, 2), 7}},
      {0xAB000000u | noteOn(64, 100, 2), -7, {4, noteOn(64, 100, 2), -7}},
      {0xFF000000u | noteOff(30, 15, 127), intMin, {1, noteOff(30, 15, 127), intMin}},
      // A note-on with velocity 0 stays a note-on (a synth reads it as a release).
      {noteOn(72, 0, 9), intMax, {5, noteOn(72, 0, 9), intMax}},
      {noteOn(36, 255), 0, {2, noteOn(36, 255), 0}},
  };
  for (const Case& c : cases) {
    module->clearSent();
    module->sendMidi(c.timestamp, c.in);
    EXPECT_EQ(module->sent(), std::vector<SentMessage>{c.expected}) << std::hex << c.in;
  }
}

TEST(Keyrange, DropsSystemMessagesAndWordsWithoutStatus) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  for (const MidiMessage message :
       {midi(0xF8), midi(0xF0, 60, 100), midi(0xFE), midi(0xFF, 60, 100), midi(0x00, 60, 100),
        midi(0x10, 60, 100), midi(0x7F, 60, 100), 0xFF000000u | midi(0x00, 60, 100)}) {
    module->sendMidi(5, message);
  }
  EXPECT_TRUE(module->sent().empty());
  EXPECT_EQ(module->countHostCalls(hostSendMidi), 0);
}

// The sustain pedal, modulation, a host's "all notes off", program changes,
// channel pressure and pitch bend reach every instrument of the split, as
// they came but for the top byte; a zone the host gave no pin gets nothing.
TEST(Keyrange, ChannelWideMessagesReachEveryZone) {
  for (const MidiMessage message :
       {midi(0xB0, 64, 127), midi(0xB3, 1, 90), midi(0xBF, 123, 0), midi(0xC5, 7), midi(0xD1, 90),
        0x7F000000u | midi(0xE3, 0x00, 0x40)}) {
    std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
    ASSERT_NE(module, nullptr);
    module->sendMidi(5, message);
    std::vector<SentMessage> expected;
    for (int32_t zone = 1; zone <= 5; ++zone) expected.push_back({zone, message & 0xFFFFFFu, 5});
    EXPECT_EQ(module->sent(), expected) << std::hex << message;
  }
  // With a table of four positions, "Zone 4" and "Zone 5" are missing.
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange", 4);
  ASSERT_NE(module, nullptr);
  module->sendMidi(1, midi(0xB0, 64, 0));
  const std::vector<SentMessage> expected = {
      {1, midi(0xB0, 64, 0), 1}, {2, midi(0xB0, 64, 0), 1}, {3, midi(0xB0, 64, 0), 1}};
  EXPECT_EQ(module->sent(), expected);
}

// What the host does next: a MIDI message, or a bound written by name.
struct Action {
  int32_t timestamp;
  MidiMessage message;
  const char* pin = nullptr;  // a setting instead of a message
  const char* value = nullptr;
};
Action bound(const char* pin, const char* value) { return {0, 0, pin, value}; }

struct ReleaseCase {
  const char* name;
  std::vector<Action> actions;
  std::vector<SentMessage> expected;
};
void PrintTo(const ReleaseCase& releaseCase, std::ostream* out) { *out << releaseCase.name; }

// A release leaves through the zone its note-on went out through, per
// channel and note, whatever the bounds are by then.
const std::vector<ReleaseCase> releaseCases = {
    {"NoteOffAfterABoundMoved",
     {{0, noteOn(50, 80)}, bound("B", "52"), {10, noteOff(50, 0, 30)}},
     {{3, noteOn(50, 80), 0}, {3, noteOff(50, 0, 30), 10}}},
    {"VelocityZeroNoteOnAfterABoundMoved",
     {{0, noteOn(50, 80, 4)}, bound("C", "40"), {10, noteOn(50, 0, 4)}},
     {{3, noteOn(50, 80, 4), 0}, {3, noteOn(50, 0, 4), 10}}},
    {"EachChannelKeepsItsOwnZone",
     {{0, noteOn(50, 80, 1)},
      bound("B", "52"),
      {1, noteOn(50, 81, 2)},
      bound("B", "48"),
      {2, noteOff(50, 1)},
      {3, noteOff(50, 2)}},
     {{3, noteOn(50, 80, 1), 0},
      {2, noteOn(50, 81, 2), 1},
      {3, noteOff(50, 1), 2},
      {2, noteOff(50, 2), 3}}},
    // Pressed again while it sounds, a key retriggers where it sounds, so
    // that one release ends it; once released it goes by the bounds again.
    {"PressedAgainWhileSounding",
     {{0, noteOn(50, 80)},
      bound("B", "52"),
      {1, noteOn(50, 90)},
      {2, noteOff(50)},
      {3, noteOn(50, 70)}},
     {{3, noteOn(50, 80), 0}, {3, noteOn(50, 90), 1}, {3, noteOff(50), 2}, {2, noteOn(50, 70), 3}}},
    // Polyphonic pressure goes where its note sounds, and by the bounds for
    // a key that does not sound.
    {"PolyphonicPressureFollowsItsNote",
     {{0, noteOn(50, 80, 2)},
      bound("B", "52"),
      {1, midi(0xA2, 50, 30)},
      {2, midi(0xA2, 51, 31)},
      {3, noteOff(50, 2)},
      {4, midi(0xA2, 50, 32)}},
     {{3, noteOn(50, 80, 2), 0},
      {3, midi(0xA2, 50, 30), 1},
      {2, midi(0xA2, 51, 31), 2},
      {3, noteOff(50, 2), 3},
      {2, midi(0xA2, 50, 32), 4}}},
    {"ReleaseOfANoteNeverPressedGoesByTheBounds",
     {bound("B", "52"), {0, noteOff(50)}, {1, noteOn(51, 0)}},
     {{2, noteOff(50), 0}, {2, noteOn(51, 0), 1}}},
};

class KeyrangeReleases : public testing::TestWithParam<ReleaseCase> {};

TEST_P(KeyrangeReleases, FollowTheirNoteOn) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  for (const Action& action : GetParam().actions) {
    if (action.pin != nullptr) {
      setPin(*module, action.pin, action.value);
    } else {
      module->sendMidi(action.timestamp, action.message);
    }
  }
  EXPECT_EQ(module->sent(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keyrange, KeyrangeReleases, testing::ValuesIn(releaseCases),
                         [](const testing::TestParamInfo<ReleaseCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Keyrange, OpenForgetsWhereNotesWent) {
  std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
  ASSERT_NE(module, nullptr);
  module->sendMidi(0, noteOn(50, 80));
  module->open(module->pinCount());
  setPin(*module, "B", "52");
  module->sendMidi(10, noteOff(50));
  const std::vector<SentMessage> expected = {{3, noteOn(50, 80), 0}, {2, noteOff(50), 10}};
  EXPECT_EQ(module->sent(), expected);
}

// A player who moves the bounds at random while keys are held: once every
// key is up, no zone has a note left sounding.
TEST(Keyrange, NoNoteLeftSoundingWhenEveryKeyIsUp) {
  for (const uint32_t seed : {1u, 2u}) {
    std::unique_ptr<HostedModule> module = openModule("rv_Keyrange");
    ASSERT_NE(module, nullptr);
    Session session;
    session.seed = seed;
    session.moveSetting = [&](std::mt19937& random) {
      static const char* const bounds[] = {"A", "B", "C", "D"};
      setPin(*module, bounds[random() % 4], std::to_string(30 + random() % 50));
    };
    Synths synths;
    session.play(*module, synths);
    EXPECT_TRUE(synths.sounding.empty()) << synths.sounding.size() << " notes left sounding";
  }
}

}  // namespace

// rv_Sixteenway through its library: the output pin follows the incoming
// channel, the Mode setting decides the outgoing word, system messages go
// nowhere.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module_host.h"
#include "random_session.h"

namespace {

using namespace kvtest;

constexpr int32_t sixteenwayModeDescription = 17;

// How a case sets the Mode pin: by choice name, by raw value, or not at all
// (the default the host wrote at open).
struct ModeSetting {
  std::optional<std::string> name;
  std::optional<int32_t> value;
};
const ModeSetting byDefault{};
const ModeSetting force{"Force", {}};
const ModeSetting keep{"Keep", {}};
ModeSetting raw(int32_t value) { return {{}, value}; }

void apply(HostedModule& module, const ModeSetting& setting) {
  if (setting.name) setPin(module, "Mode", *setting.name);
  if (setting.value) {
    EXPECT_TRUE(module.setPinValue(sixteenwayModeDescription, *setting.value));
  }
}

std::string describe(const ModeSetting& setting) {
  if (setting.name) return *setting.name;
  if (setting.value) return "raw " + std::to_string(*setting.value);
  return "default";
}

struct RouteCase {
  ModeSetting mode;
  MidiMessage in;
  int32_t pin;  // expected output pin
  MidiMessage out;
};

std::vector<RouteCase> routeCases() {
  std::vector<RouteCase> cases;
  // Every channel reaches its own pin, in every mode; only the word differs.
  for (uint32_t channel = 0; channel < 16; ++channel) {
    const MidiMessage on = 0x5A000000u | noteOn(60, 100, channel);
    const auto pin = static_cast<int32_t>(channel) + 1;
    cases.push_back({byDefault, on, pin, noteOn(60, 100)});
    cases.push_back({force, on, pin, noteOn(60, 100)});
    cases.push_back({keep, on, pin, noteOn(60, 100, channel)});
    for (const int32_t other : {0, 3, -1}) cases.push_back({raw(other), on, pin, on});
  }
  const std::vector<RouteCase> more = {
      // Program change on MIDI channel 6, pitch bend on MIDI channel 4.
      {force, midi(0xC5, 7), 6, midi(0xC0, 7)},
      {keep, midi(0xC5, 7), 6, midi(0xC5, 7)},
      {force, midi(0xE3, 0x00, 0x40), 4, midi(0xE0, 0x00, 0x40)},
      {keep, midi(0xE3, 0x00, 0x40), 4, midi(0xE3, 0x00, 0x40)},
      {force, midi(0xB9, 64, 127), 10, midi(0xB0, 64, 127)},
      {force, midi(0xA2, 60, 33), 3, midi(0xA0, 60, 33)},
      {keep, midi(0xDF, 90), 16, midi(0xDF, 90)},
      {force, noteOff(60, 15, 64), 16, noteOff(60, 0, 64)},
      {raw(1), noteOn(1, 0, 7), 8, noteOn(1, 0)},
      {raw(2), noteOn(1, 0, 7), 8, noteOn(1, 0, 7)},
      // A word without a status bit goes by its low four bits.
      {force, midi(0x05, 60, 64), 6, midi(0x00, 60, 64)},
      {keep, 0xEE000000u | midi(0x05, 60, 64), 6, midi(0x05, 60, 64)},
      {raw(3), 0xEE000000u | midi(0x7F, 60, 64), 16, 0xEE000000u | midi(0x7F, 60, 64)},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

TEST(Sixteenway, RoutesByChannelAndShapesTheWordByMode) {
  int32_t timestamp = -1000;
  for (const RouteCase& c : routeCases()) {
    std::unique_ptr<HostedModule> module = openModule("rv_Sixteenway");
    ASSERT_NE(module, nullptr);
    apply(*module, c.mode);
    module->sendMidi(timestamp, c.in);
    const std::vector<SentMessage> expected = {{c.pin, c.out, timestamp}};
    EXPECT_EQ(module->sent(), expected) << describe(c.mode) << ", in 0x" << std::hex << c.in;
    timestamp += 997;
  }
}

TEST(Sixteenway, ModeChangesTakeEffectWithTheNextMessage) {
  std::unique_ptr<HostedModule> module = openModule("rv_Sixteenway");
  ASSERT_NE(module, nullptr);
  const MidiMessage control = midi(0xBF, 1, 100);
  module->sendMidi(1, control);
  setPin(*module, "Mode", "Keep");
  module->sendMidi(2, control);
  module->sendMidi(2, noteOn(60, 100, 15));
  setPin(*module, "Mode", "Force");
  module->sendMidi(3, control);
  module->sendMidi(3, noteOn(61, 100, 15));
  const std::vector<SentMessage> expected = {{16, midi(0xB0, 1, 100), 1},
                                             {16, control, 2},
                                             {16, noteOn(60, 100, 15), 2},
                                             {16, midi(0xB0, 1, 100), 3},
                                             {16, noteOn(61, 100), 3}};
  EXPECT_EQ(module->sent(), expected);
}

// A note's release, and its polyphonic pressure while it sounds, leave with
// the channel its note-on left with, whatever the mode is by then.
TEST(Sixteenway, NoteMessagesFollowTheirNoteOnsChannel) {
  struct Case {
    const char* name;
    const char* before;           // the mode at the note-on
    const char* after;            // and afterwards
    std::vector<MidiMessage> in;  // the first is the note-on; the mode changes after it
    std::vector<SentMessage> expected;
  };
  const std::vector<Case> cases = {
      {"NoteOffForceThenKeep",
       "Force",
       "Keep",
       {noteOn(60, 100, 15), noteOff(60, 15, 9)},
       {{16, noteOn(60, 100), 0}, {16, noteOff(60, 0, 9), 1}}},
      {"VelocityZeroKeepThenForce",
       "Keep",
       "Force",
       {noteOn(60, 100, 15), noteOn(60, 0, 15)},
       {{16, noteOn(60, 100, 15), 0}, {16, noteOn(60, 0, 15), 1}}},
      {"PressureOnlyForTheSoundingNote",
       "Force",
       "Keep",
       {noteOn(60, 100, 9), midi(0xA9, 60, 30), midi(0xA9, 61, 31), noteOff(60, 9),
        midi(0xA9, 60, 32)},
       {{10, noteOn(60, 100), 0},
        {10, midi(0xA0, 60, 30), 1},
        {10, midi(0xA9, 61, 31), 2},
        {10, noteOff(60), 3},
        {10, midi(0xA9, 60, 32), 4}}},
      {"PressedAgainRetriggersWhereItSounds",
       "Keep",
       "Force",
       {noteOn(60, 100, 4), noteOn(60, 90, 4), noteOff(60, 4), noteOn(60, 80, 4)},
       {{5, noteOn(60, 100, 4), 0},
        {5, noteOn(60, 90, 4), 1},
        {5, noteOff(60, 4), 2},
        {5, noteOn(60, 80), 3}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<HostedModule> module = openModule("rv_Sixteenway");
    ASSERT_NE(module, nullptr);
    setPin(*module, "Mode", c.before);
    for (size_t i = 0; i < c.in.size(); ++i) {
      module->sendMidi(static_cast<int32_t>(i), c.in[i]);
      if (i == 0) setPin(*module, "Mode", c.after);
    }
    EXPECT_EQ(module->sent(), c.expected) << c.name;
  }
}

// A player who switches the mode at random while keys are held: once every
// key is up, no output has a note left sounding.
TEST(Sixteenway, NoNoteLeftSoundingWhenEveryKeyIsUp) {
  std::unique_ptr<HostedModule> module = openModule("rv_Sixteenway");
  ASSERT_NE(module, nullptr);
  Session session;
  session.moveSetting = [&](std::mt19937& random) {
    setPin(*module, "Mode", random() % 2 == 0 ? "Force" : "Keep");
  };
  Synths synths;
  session.play(*module, synths);
  EXPECT_TRUE(synths.sounding.empty()) << synths.sounding.size() << " notes left sounding";
}

TEST(Sixteenway, DropsSystemMessagesInEveryMode) {
  for (const ModeSetting& setting : {byDefault, keep, raw(0), raw(-1)}) {
    std::unique_ptr<HostedModule> module = openModule("rv_Sixteenway");
    ASSERT_NE(module, nullptr);
    apply(*module, setting);
    for (uint32_t status = 0xF0; status <= 0xFF; ++status) {
      module->sendMidi(0, midi(status, 60, 100));
      module->sendMidi(0, 0xFF000000u | midi(status));
    }
    EXPECT_TRUE(module->sent().empty()) << describe(setting);
    EXPECT_EQ(module->countHostCalls(hostSendMidi), 0) << describe(setting);
  }
}

}  // namespace

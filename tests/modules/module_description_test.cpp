// What the three module libraries tell the host about themselves (texts,
// pins, defaults, choices), how they open, and how they behave when the host
// gives them fewer pins than they describe.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "module_host.h"
#include "project_url.h"

namespace {

using namespace kvtest;

// One pin as the tests expect it to be described. A null default means the record carries neither
// a default nor a variable, and a null choice list means the pin offers no choices.
struct ExpectedPin {
  const char* name;
  int32_t direction;
  int32_t dataType;
  const char* defaultValue;  // null: none
  const char* choiceList;    // null: none
};

// The exact help text and the pins, in table order, for one library. PrintTo puts the library name
// into failure messages.
struct ModuleCase {
  const char* library;
  std::string helpText;
  std::vector<ExpectedPin> pins;
};
void PrintTo(const ModuleCase& moduleCase, std::ostream* out) { *out << moduleCase.library; }

// Position 0 is the MIDI input and positions 1 to 5 are the zone outputs. Positions 6 to 9 are the
// integer bounds A to D, with defaults 36, 48, 60 and 72, for ten pins in all.
std::vector<ExpectedPin> keyrangePins() {
  std::vector<ExpectedPin> pins = {{"MIDI In", kvPinInput, kvMidi, nullptr, nullptr}};
  for (const char* zone : {"Zone 1", "Zone 2", "Zone 3", "Zone 4", "Zone 5"}) {
    pins.push_back({zone, kvPinOutput, kvMidi, nullptr, nullptr});
  }
  pins.push_back({"A", kvPinInput, kvInteger, "36", nullptr});
  pins.push_back({"B", kvPinInput, kvInteger, "48", nullptr});
  pins.push_back({"C", kvPinInput, kvInteger, "60", nullptr});
  pins.push_back({"D", kvPinInput, kvInteger, "72", nullptr});
  return pins;
}

std::vector<ExpectedPin> sixteenwayPins() {
  // The names are static because each ExpectedPin keeps only the c_str() pointer. Strings local to
  // this call would be destroyed on return and leave the returned pins pointing at freed memory.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (int channel = 1; channel <= 16; ++channel) {
      list.push_back("Channel " + std::to_string(channel));
    }
    return list;
  }();
  std::vector<ExpectedPin> pins = {{"MIDI In", kvPinInput, kvMidi, nullptr, nullptr}};
  for (const std::string& name : names) {
    pins.push_back({name.c_str(), kvPinOutput, kvMidi, nullptr, nullptr});
  }
  // Mode comes after the sixteen channel outputs, at position 17, so the table has 18 pins.
  pins.push_back({"Mode", kvPinInput, kvEnumeration, "1", "Force=1,Keep=2"});
  return pins;
}

std::vector<ModuleCase> moduleCases() {
  // Help texts are compared whole, line breaks included, so any change to a module's text must be
  // copied here.
  return {
      {"rv_Solonote",
       KV_PROJECT_URL,
       {{"MIDI In", kvPinInput, kvMidi, nullptr, nullptr},
        {"MIDI Out", kvPinOutput, kvMidi, nullptr, nullptr},
        {"Mode", kvPinInput, kvEnumeration, "1", "Lowest=2,Highest=1"}}},
      {"rv_Keyrange",
       "rv_Keyrange\n"
       "\n"
       "splits input to multiple outputs based on note-number : use for multitimbral stuff\n"
       "\n"
       "NOTE NUMBER (n) vs OUTPUT (x) :\n"
       "\n"
       "if (n < A) {x = 1}\n"
       "if (n >= A && n < B) {x = 2}\n"
       "if (n >= B && n < C) {x = 3}\n"
       "if (n >= C && n < D) {x = 4}\n"
       "if (n >= D) {x = 5}\n"
       "\n" KV_PROJECT_URL,
       keyrangePins()},
      {"rv_Sixteenway",
       "rv_Sixteenway.kvm\n"
       "mode :\n"
       "\n"
       "force - all outputs use channel 1\n"
       "keep - outputs use specific channel\n"
       "\n" KV_PROJECT_URL,
       sixteenwayPins()},
  };
}

class ModuleDescription : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleDescription, TextsAreExact) {
  const ModuleCase& expected = GetParam();
  // readModuleInfo works on the loaded library alone, without an object, and the name and
  // identifier must both equal the library's name.
  const ModuleLibrary* loaded = library(expected.library);
  ASSERT_NE(loaded, nullptr);
  kvhost::ModuleInfo info;
  std::string error;
  ASSERT_TRUE(kvhost::readModuleInfo(*loaded, info, error)) << error;
  EXPECT_EQ(info.name, expected.library);
  EXPECT_EQ(info.identifier, expected.library);
  EXPECT_EQ(info.helpText, expected.helpText);
}

TEST_P(ModuleDescription, PinsDefaultsAndChoices) {
  const ModuleCase& expected = GetParam();
  // makeModule gives an object that was never opened, so every check below sees the description as
  // constructed, before the host writes any value.
  std::unique_ptr<HostedModule> module = makeModule(expected.library);
  ASSERT_NE(module, nullptr);
  const std::vector<kvhost::PinDescription>& pins = module->describePins();
  ASSERT_EQ(pins.size(), expected.pins.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(expected.pins[i].name);
    const ExpectedPin& want = expected.pins[i];
    EXPECT_EQ(pins[i].name, want.name);
    EXPECT_EQ(pins[i].direction, want.direction);
    EXPECT_EQ(pins[i].dataType, want.dataType);
    // Flags are 0 on every pin of every module.
    EXPECT_EQ(pins[i].flags, 0);
    if (want.defaultValue == nullptr) {
      EXPECT_FALSE(pins[i].defaultValue.has_value());
      EXPECT_EQ(pins[i].variable, nullptr);
    } else {
      EXPECT_EQ(pins[i].defaultValue, std::optional<std::string>(want.defaultValue));
      ASSERT_NE(pins[i].variable, nullptr);
      // The variable holds the default from construction on, before the
      // host has written anything.
      EXPECT_EQ(*static_cast<const int32_t*>(pins[i].variable), std::stoi(want.defaultValue));
    }
    if (want.choiceList == nullptr) {
      EXPECT_FALSE(pins[i].choiceList.has_value());
    } else {
      EXPECT_EQ(pins[i].choiceList, std::optional<std::string>(want.choiceList));
    }
  }
}

// The description request writes only the fields that apply and refuses
// every index outside the table, negative ones included, leaving the record
// as the host filled it.
TEST_P(ModuleDescription, DescriptionRequestTouchesOnlyItsFields) {
  const ModuleCase& expected = GetParam();
  std::unique_ptr<HostedModule> module = makeModule(expected.library);
  ASSERT_NE(module, nullptr);
  const auto count = static_cast<int32_t>(expected.pins.size());

  KVPinProperties filler;
  // Filling every byte with 0xA5 lets memcmp reveal a write to any field, whatever its type.
  std::memset(&filler, 0xA5, sizeof filler);
  // The first index past the table, one beyond it, -1 and both int32 extremes must all get 0 and
  // leave the record byte for byte as filled.
  for (const int32_t index : {count, count + 1, -1, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()}) {
    KVPinProperties record = filler;
    EXPECT_EQ(module->dispatch(kvDescribePin, index, 0, &record), 0) << index;
    EXPECT_EQ(std::memcmp(&record, &filler, sizeof record), 0) << index;
  }

  for (int32_t index = 0; index < count; ++index) {
    KVPinProperties record = filler;
    // A valid index gets 1. Flags and reserved stay as the host filled them, and variable, default
    // and choice list are left alone on pins that have none, such as each module's MIDI pins.
    EXPECT_EQ(module->dispatch(kvDescribePin, index, 0, &record), 1);
    EXPECT_EQ(record.flags, filler.flags) << index;
    EXPECT_EQ(record.reserved, filler.reserved) << index;
    EXPECT_STREQ(record.name, expected.pins[static_cast<size_t>(index)].name);
    if (expected.pins[static_cast<size_t>(index)].defaultValue == nullptr) {
      EXPECT_EQ(record.variable, filler.variable) << index;
      EXPECT_EQ(record.defaultValue, filler.defaultValue) << index;
    }
    if (expected.pins[static_cast<size_t>(index)].choiceList == nullptr) {
      EXPECT_EQ(record.choiceList, filler.choiceList) << index;
    }
  }
}

// Open asks for the pin count first, then installs the idle routine (one
// opcode 22); each process call then reports idle.
TEST_P(ModuleDescription, OpenInstallsTheIdleRoutine) {
  const ModuleCase& expected = GetParam();
  std::unique_ptr<HostedModule> module = makeModule(expected.library);
  ASSERT_NE(module, nullptr);
  // makeModule may already have recorded calls, so they are cleared to make the pin-count request
  // the first call of open.
  module->clearHostCalls();
  module->open();
  const std::vector<kvhost::HostCall>& calls = module->hostCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().opcode, hostPinCount);
  EXPECT_EQ(module->countHostCalls(hostProcessFunctionChanged), 1);
  EXPECT_EQ(module->countHostCalls(hostAudioBuffer), 0);
  EXPECT_EQ(module->countHostCalls(hostSendMidi), 0);
  module->clearHostCalls();
  // Each process call of 64 frames must make exactly one host call, the idle report, so two calls
  // give a record of size 2.
  module->process(64);
  module->process(64);
  EXPECT_EQ(module->countHostCalls(hostIdle), 2);
  EXPECT_EQ(module->hostCalls().size(), 2u);
}

// Pin events and block settings change nothing a module sends.
TEST_P(ModuleDescription, PinStatusAndSettingsCallsAreHarmless) {
  const ModuleCase& expected = GetParam();
  // openModule clears what was sent and called, so anything recorded afterwards comes from the
  // status and settings calls alone.
  std::unique_ptr<HostedModule> module = openModule(expected.library);
  ASSERT_NE(module, nullptr);
  for (int32_t pin = 0; pin < module->pinCount(); ++pin) {
    // Both status values, 1 and 2, go to every pin, inputs and outputs alike.
    module->sendPinStatus(pin, 1);
    module->sendPinStatus(pin, 2);
  }
  module->setSampleRate(48000.0f);
  module->setBlockSize(64);
  EXPECT_TRUE(module->sent().empty());
  EXPECT_EQ(module->countHostCalls(hostSendMidi), 0);
}

// Test names are the library names, such as rv_Solonote.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleDescription, testing::ValuesIn(moduleCases()),
                         [](const testing::TestParamInfo<ModuleCase>& param) {
                           return std::string(param.param.library);
                         });

// A host that gives fewer pins than described: messages bound for a missing
// output are not sent, nothing reaches outside the table, and outputs that
// exist still work.
struct ShortTableCase {
  const char* library;
  int32_t pinCount;
  std::vector<MidiMessage> messages;
  std::vector<SentMessage> expected;
};
void PrintTo(const ShortTableCase& c, std::ostream* out) {
  *out << c.library << " with " << c.pinCount << " pins";
}

std::vector<ShortTableCase> shortTableCases() {
  const std::vector<MidiMessage> solonoteNotes = {noteOn(60, 100), noteOn(64, 90), noteOff(64),
                                                  noteOff(60)};
  // One note per zone, then all sixteen channels.
  const std::vector<MidiMessage> zoneNotes = {noteOn(20, 1), noteOn(40, 2), noteOn(50, 3),
                                              noteOn(65, 4), noteOn(90, 5)};
  // Sixteen note-ons on note 60 with velocity 100, one for each MIDI channel from 0 to 15.
  std::vector<MidiMessage> channelNotes;
  for (uint32_t channel = 0; channel < 16; ++channel)
    channelNotes.push_back(noteOn(60, 100, channel));
  // The expected rv_Sixteenway output for a table of the given size: one note-on per channel
  // output, from pin 1 up to the last that exists and at most pin 16. Each is on channel 0, as the
  // default Force mode sends it. For 5 pins this is pins 1 to 4; for 40 it stops at 16.
  auto channelOutputs = [](int32_t pins) {
    std::vector<SentMessage> sent;
    for (int32_t pin = 1; pin < pins && pin <= 16; ++pin) sent.push_back({pin, noteOn(60, 100), 0});
    return sent;
  };
  // With 0 or 1 pins no output exists, so nothing is expected. rv_Keyrange with 3 pins keeps only
  // Zone 1 and Zone 2, and its bounds, missing from the table, keep their defaults. So 20 goes to
  // zone 1, 40 to zone 2, and 50, 65 and 90 are dropped.
  return {
      {"rv_Solonote", 0, solonoteNotes, {}},
      {"rv_Solonote", 1, solonoteNotes, {}},
      // Without the Mode pin the module still works, with its default mode.
      // Every message comes at 0, so each note-off waits for its note-on at 5.
      {"rv_Solonote",
       2,
       solonoteNotes,
       {{1, noteOn(60, 100), 5},
        {1, noteOff(60), 5},
        {1, noteOn(64, 90), 5},
        {1, noteOff(64), 5},
        {1, noteOn(60, 100), 5},
        {1, noteOff(60), 5}}},
      {"rv_Keyrange", 0, zoneNotes, {}},
      {"rv_Keyrange", 1, zoneNotes, {}},
      {"rv_Keyrange", 3, zoneNotes, {{1, noteOn(20, 1), 0}, {2, noteOn(40, 2), 0}}},
      {"rv_Keyrange",
       6,
       zoneNotes,
       {{1, noteOn(20, 1), 0},
        {2, noteOn(40, 2), 0},
        {3, noteOn(50, 3), 0},
        {4, noteOn(65, 4), 0},
        {5, noteOn(90, 5), 0}}},
      {"rv_Sixteenway", 0, channelNotes, {}},
      {"rv_Sixteenway", 1, channelNotes, {}},
      {"rv_Sixteenway", 5, channelNotes, channelOutputs(5)},
      {"rv_Sixteenway", 17, channelNotes, channelOutputs(17)},
      // More pins than described: the extra positions stay unbound and unused.
      {"rv_Sixteenway", 40, channelNotes, channelOutputs(17)},
  };
}

class ShortPinTable : public testing::TestWithParam<ShortTableCase> {};

TEST_P(ShortPinTable, SendsOnlyThroughPinsThatExist) {
  const ShortTableCase& c = GetParam();
  // pinCount is the number of table positions the host gives on open.
  std::unique_ptr<HostedModule> module = openModule(c.library, c.pinCount);
  ASSERT_NE(module, nullptr);
  for (const MidiMessage message : c.messages) module->sendMidi(0, message);
  EXPECT_EQ(module->sent(), c.expected);
  // Beyond matching the expected list, every send the module asks of the host must name a position
  // from 1 (0 is the MIDI input) up to one below pinCount. With 0 or 1 pins, any send fails this.
  for (const kvhost::HostCall& call : module->hostCalls()) {
    if (call.opcode == hostSendMidi) {
      EXPECT_GE(call.index, 1);
      EXPECT_LT(call.index, c.pinCount);
    }
  }
}

// Names join the library and the pin count, such as rv_Keyrange_3Pins. Each pair appears once, so
// the names stay unique.
INSTANTIATE_TEST_SUITE_P(Modules, ShortPinTable, testing::ValuesIn(shortTableCases()),
                         [](const testing::TestParamInfo<ShortTableCase>& param) {
                           return std::string(param.param.library) + "_" +
                                  std::to_string(param.param.pinCount) + "Pins";
                         });

}  // namespace

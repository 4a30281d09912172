// The reference host itself: loading errors, module texts, defaults and
// settings written into pin variables, and its record of the boundary.
#include <climits>
#include <cstring>

#include "test_support.h"

namespace {

using namespace kvtest;

// Each fixture is a library file named by its stem plus the platform's library suffix, so a
// missing fixture fails only because the file is absent, not because of its extension; for example
// "no_such_library" becomes the fixture directory, a slash, "no_such_library" and the suffix.
std::string fixturePath(const std::string& name) {
  return std::string(KV_TEST_FIXTURE_DIR) + "/" + name + KV_LIBRARY_SUFFIX;
}

// Each failing load must return no library and a single-line error that carries both the problem
// and the full path it tried. The cases cover a missing file, a file that is not a library, and a
// library lacking makeModule.
TEST(ModuleLibrary, LoadFailuresNameTheProblemAndThePath) {
  struct Case {
    std::string path;
    const char* problem;
  };
  const Case cases[] = {
      {fixturePath("no_such_library"), "no such file"},
      {fixturePath("not_a_library"), "not a module library"},
      {fixturePath("kvtest_no_make_module"), "does not export makeModule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(kvhost::ModuleLibrary::load(c.path, error), nullptr);
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    // No newline may appear, so the message fits on one log line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ModuleLibrary, LoadsATestModuleAndReadsItsTexts) {
  std::string error;
  auto library = kvhost::ModuleLibrary::load(testModulePath("rich"), error);
  ASSERT_NE(library, nullptr) << error;
  // A successful load leaves the error string untouched, so it stays empty.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(library->path(), testModulePath("rich"));
  kvhost::ModuleInfo info;
  ASSERT_TRUE(kvhost::readModuleInfo(*library, info, error)) << error;
  EXPECT_EQ(info.name, "kvtest");
  EXPECT_EQ(info.identifier, "kvtest");
  // The help text comes back exactly as KV_REGISTER_MODULE gave it, its inner newline included.
  EXPECT_EQ(info.helpText, "A module for tests.\nIt reports what happens inside it.");
}

TEST(HostedModule, DescribesEveryPinWithAClearedRecord) {
  Session session = makeSession("rich", {}, false);
  ASSERT_TRUE(session);
  const auto& pins = session->describePins();
  // The rich layout answers 13 descriptions: nine rows of its table (0 to 8), two switch cases (9
  // and 10) and two tail rows (11 and 12).
  ASSERT_EQ(pins.size(), 13u);
  const auto& mode = pins[2];
  EXPECT_EQ(mode.descriptionIndex, 2);
  EXPECT_EQ(mode.name, "Mode");
  EXPECT_EQ(mode.direction, kvPinInput);
  EXPECT_EQ(mode.dataType, kvEnumeration);
  EXPECT_EQ(mode.defaultValue, "Highest");
  EXPECT_EQ(mode.choiceList, "Lowest=2,Highest=1");
  EXPECT_NE(mode.variable, nullptr);
  EXPECT_EQ(pins[1].direction, kvPinOutput);
  EXPECT_FALSE(pins[1].defaultValue.has_value());
  EXPECT_FALSE(pins[1].choiceList.has_value());
  EXPECT_EQ(pins[1].variable, nullptr);
  // The test module reports 1 only when every byte of the properties record arrived as zero, so
  // every description must have been asked with a cleared record.
  for (const auto& call : callsWith(*session, reportDescribePin)) {
    EXPECT_EQ(call.value, 1);
  }
  // Asked once: later calls use what the module said.
  session->clearHostCalls();
  session->describePins();
  EXPECT_TRUE(session->hostCalls().empty());
}

TEST(HostedModule, OpenWritesEachInputDefaultInItsDataTypesWidth) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  const auto& pins = session->describePins();
  // at() throws on a bad index, so a wrong description number fails the test instead of reading
  // past the list.
  auto variable = [&](size_t index) { return pins.at(index).variable; };
  EXPECT_EQ(*static_cast<int32_t*>(variable(2)), 1);            // "Highest" through the choice list
  EXPECT_EQ(*static_cast<int32_t*>(variable(3)), -36);          // integer
  EXPECT_EQ(*static_cast<int8_t*>(variable(9)), -5);            // byteValue
  EXPECT_EQ(*static_cast<float*>(variable(10)), 2.5f);          // floatValue
  EXPECT_EQ(*static_cast<int32_t*>(variable(11)), 0x55555555);  // audio: nothing written
}

// A pin is named either by its description name or by its description index written in decimal
// ("2" is Mode, "3" is Bound). A choice is matched by name regardless of case, or by the number it
// stands for, and a leading '+' is accepted. Expected values are doubles, which hold every int8,
// int32 and float here exactly.
TEST(HostedModule, SetPinValueTakesNamesIndexesNumbersAndChoices) {
  struct Case {
    const char* pin;
    const char* value;
    size_t description;
    double expected;
  };
  const Case cases[] = {
      {"Mode", "Lowest", 2, 2},
      {"Mode", "highest", 2, 1},
      {"2", "Lowest", 2, 2},
      {"Mode", "HIGHEST", 2, 1},
      {"Mode", "1", 2, 1},  // the value a choice stands for
      {"Mode", "+2", 2, 2},
      {"Bound", "-2147483648", 3, INT32_MIN},
      {"Bound", "+12", 3, 12},
      {"3", "2147483647", 3, INT32_MAX},
      {"Byte Var", "-128", 9, -128},
      {"Byte Var", "127", 9, 127},
      {"Float Var", "0.25", 10, 0.25},
      {"Float Var", "-3", 10, -3},
  };
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  const auto& pins = session->describePins();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pin << " = " << c.value);
    std::string error;
    ASSERT_TRUE(session->setPinValue(c.pin, c.value, error)) << error;
    void* variable = pins.at(c.description).variable;
    // Each variable is read in the width of its data type, since a byte or float setting must not
    // spill into neighbouring memory.
    switch (pins.at(c.description).dataType) {
      case kvByteValue:
        EXPECT_EQ(*static_cast<int8_t*>(variable), c.expected);
        break;
      case kvFloatValue:
        EXPECT_EQ(*static_cast<float*>(variable), c.expected);
        break;
      default:
        EXPECT_EQ(*static_cast<int32_t*>(variable), c.expected);
        break;
    }
  }
}

// Every refusal must leave an exact message naming the pin or the value. Worked cases: "13" is one
// past the last description (12); "7" and "0" are numbers Mode's list does not stand for (only 2
// and 1 are); "2147483648" is one past INT32_MAX; "1e99" overflows a float and counts as not a
// number.
TEST(HostedModule, SetPinValueRefusesWithAnErrorNamingPinOrValue) {
  struct Case {
    const char* pin;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"Nope", "1", "unknown pin 'Nope'"},
      {"13", "1", "unknown pin '13'"},
      {"-1", "1", "unknown pin '-1'"},
      {"", "1", "unknown pin ''"},
      {"MIDI In", "1", "pin 'MIDI In' has no variable"},
      {"Choice", "1", "pin 'Choice' has no variable"},
      {"Mode", "Foo", "'Foo' is not a choice of Mode (Lowest, Highest)"},
      // A choice setting takes nothing outside its list, numbers included.
      {"Mode", "7", "'7' is not a choice of Mode (Lowest, Highest)"},
      {"Mode", "0", "'0' is not a choice of Mode (Lowest, Highest)"},
      {"Mode", "Low", "'Low' is not a choice of Mode (Lowest, Highest)"},
      {"Mode", "", "'' is not a choice of Mode (Lowest, Highest)"},
      {"Bound", "abc", "'abc' is not a number"},
      {"Bound", "", "'' is not a number"},
      {"Bound", " 5", "' 5' is not a number"},
      {"Bound", "5x", "'5x' is not a number"},
      {"Bound", "1.5", "'1.5' is not a whole number"},
      {"Bound", "2147483648", "'2147483648' is out of range for Bound (-2147483648..2147483647)"},
      {"Byte Var", "128", "'128' is out of range for Byte Var (-128..127)"},
      {"Float Var", "x", "'x' is not a number"},
      {"Float Var", "1e99", "'1e99' is not a number"},
  };
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  const auto& pins = session->describePins();
  // The values before the loop are kept so that the final checks show no refusal wrote anything.
  const int32_t mode = *static_cast<int32_t*>(pins[2].variable);
  const int32_t bound = *static_cast<int32_t*>(pins[3].variable);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pin << " = " << c.value);
    std::string error;
    EXPECT_FALSE(session->setPinValue(c.pin, c.value, error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(*static_cast<int32_t*>(pins[2].variable), mode);
  EXPECT_EQ(*static_cast<int32_t*>(pins[3].variable), bound);
}

// The index overload takes a description index and a raw integer; a float variable receives the
// number itself, so 4 becomes 4.0f. Descriptions 0 and 4 have no variable, and 13 and -1 are
// outside the 13 descriptions, so all four are refused.
TEST(HostedModule, SetPinValueByIndexWritesTheRawValue) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  const auto& pins = session->describePins();
  EXPECT_TRUE(session->setPinValue(3, -7));
  EXPECT_EQ(*static_cast<int32_t*>(pins[3].variable), -7);
  EXPECT_TRUE(session->setPinValue(10, 4));
  EXPECT_EQ(*static_cast<float*>(pins[10].variable), 4.0f);
  for (int32_t index : {0, 4, 13, -1}) {
    EXPECT_FALSE(session->setPinValue(index, 1));
  }
}

// Only pairs of a non-empty name, '=' and a whole number survive. In "A=1,bad,B=x,=4,C=-3," the
// entries "bad" (no '='), "B=x" (not a number), "=4" (no name) and the empty one after the last
// comma are all dropped, leaving A=1 and C=-3.
TEST(ParseChoiceList, TakesEveryWellFormedPair) {
  struct Case {
    const char* list;
    std::vector<std::pair<std::string, int32_t>> choices;
  };
  const Case cases[] = {
      {"Lowest=2,Highest=1", {{"Lowest", 2}, {"Highest", 1}}},
      {"", {}},
      {"Force=0", {{"Force", 0}}},
      {"A=1,bad,B=x,=4,C=-3,", {{"A", 1}, {"C", -3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::pair<std::string, int32_t>> parsed;
    for (const kvhost::Choice& choice : kvhost::parseChoiceList(c.list))
      parsed.emplace_back(choice.name, choice.value);
    EXPECT_EQ(parsed, c.choices);
  }
}

TEST(HostedModule, RecordsAndTracesBothDirections) {
  Session session = makeSession("rich", {}, false);
  ASSERT_TRUE(session);
  session->setTracing(true);
  // Opening with 3 pins is what the module's hostPinCount query later returns as 3.
  session->open(3);
  session->sendMidi(-9, 0x00403C90, 0);
  session->process(32);

  const auto& trace = session->trace();
  ASSERT_FALSE(trace.empty());
  // rfind with position 0 is a starts-with check: the very first traced line must be the
  // makeModule call.
  EXPECT_EQ(trace.front().rfind("host -> module makeModule(", 0), 0u) << trace.front();
  // A missing line gives -1, so it fails the ordering check that follows; only open needs its own
  // check against 0.
  auto find = [&](const std::string& text) {
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  const int open = find("host -> module dispatcher(opcode 0 (kvOpen),");
  const int pinCount = find("module -> host opcode 14 (hostPinCount)");
  const int changed = find("module -> host opcode 22 (hostProcessFunctionChanged)");
  const int event = find("host -> module event(timestamp -9, type 2");
  const int send = find("module -> host opcode 4 (hostSendMidi), index 1");
  const int process = find("host -> module process(");
  const int idle = find("module -> host opcode 10 (hostIdle)");
  EXPECT_GE(open, 0);
  EXPECT_LT(open, pinCount);
  EXPECT_LT(pinCount, changed);
  EXPECT_LT(changed, event);
  EXPECT_LT(event, send);
  EXPECT_LT(send, process);
  EXPECT_LT(process, idle);
  // The timestamp -9 given to sendMidi arrives unchanged with the message sent through pin 1.
  EXPECT_EQ(session->sent(), (std::vector<kvhost::SentMessage>{{1, 0x00403C90, -9}}));
  EXPECT_EQ(session->countHostCalls(hostPinCount), 1);
  EXPECT_EQ(callsWith(*session, hostPinCount).at(0).result, 3);

  // Dispatcher and host opcodes are numbered apart: each side's call is
  // named by its own opcodes, and a number only the other side names stays
  // unnamed.
  struct Case {
    int32_t opcode;
    const char* line;
  };
  // Host opcodes passed through the dispatcher print as bare numbers, while dispatcher opcodes
  // print with their names.
  const Case dispatched[] = {
      {kvSetBlockSize, "host -> module dispatcher(opcode 3 (kvSetBlockSize), index 0"},
      {hostSendMidi, "host -> module dispatcher(opcode 4, index 0"},
      {kvDescribePin, "host -> module dispatcher(opcode 6 (kvDescribePin), index 0"},
      {hostIdle, "host -> module dispatcher(opcode 10, index 0"},
      {kvProcessFunctionInfo,
       "host -> module dispatcher(opcode 13 (kvProcessFunctionInfo), index 0"},
      {hostPinCount, "host -> module dispatcher(opcode 14, index 0"},
      {hostProcessFunctionChanged, "host -> module dispatcher(opcode 22, index 0"},
  };
  for (const Case& c : dispatched) {
    // The first line added after this size is the one the dispatch itself traced.
    const size_t before = trace.size();
    session->dispatch(c.opcode);
    ASSERT_GT(trace.size(), before);
    EXPECT_EQ(trace[before].rfind(c.line, 0), 0u) << trace[before];
  }

  session->close();
  EXPECT_TRUE(session->isClosed());
  // kvOpcode8 would otherwise reach onOpcode8; after close the dispatcher answers 0 and the module
  // sees nothing.
  EXPECT_EQ(session->dispatch(kvOpcode8), 0);  // nothing reaches a closed object
  session->process(1);
  session->sendMidi(0, 0x00403C90);
  // Its variables went with it: a setting is refused, not written.
  std::string error;
  EXPECT_FALSE(session->setPinValue(9, 1));
  EXPECT_FALSE(session->setPinValue("9", "1", error));
  EXPECT_EQ(error, "the module object is closed");
  // The test module's destructor reports reportDestroyed, so closing ends with the object
  // destroyed.
  EXPECT_EQ(session->hostCalls().back().opcode, reportDestroyed);
}

// What reached the host's side in real-time mode.
struct CountingSink final : kvhost::MidiSink {
  // Each message the module sent, with its pin and timestamp, in arrival order.
  std::vector<kvhost::SentMessage> messages;
  // Counts idle requests, which the rich module makes once per process call.
  int idleCalls = 0;
  void received(int32_t pin, MidiMessage message, int32_t timestamp) noexcept override {
    messages.push_back({pin, message, timestamp});
  }
  void idle() noexcept override { ++idleCalls; }
};

}  // namespace

// In real-time mode nothing the module asks is recorded: what it sends goes
// to the sink, and what it posts waits in a fixed ring until it is delivered.
TEST(HostedModule, RealTimeModeSendsToTheSinkAndPostsIntoAFixedRing) {
  CountingSink sink;
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  session->setMidiSink(&sink);

  session->sendMidi(-9, 0x00403C90);
  session->process(64);
  EXPECT_EQ(sink.messages, (std::vector<kvhost::SentMessage>{{1, 0x00403C90, -9}}));
  // One process call gives exactly one idle.
  EXPECT_EQ(sink.idleCalls, 1);

  const size_t ring = kvhost::HostedModule::realTimePostQueue;
  // Six posts more than the ring holds, each posting routine 0.
  for (size_t i = 0; i < ring + 6; ++i) sendCommand(*session, commandPostDeferred, 0);
  EXPECT_TRUE(session->postedEvents().empty());
  // The first delivery empties the ring, so a second finds nothing.
  EXPECT_EQ(session->deliverPostedEvents(), ring);  // the posts beyond the ring were refused
  EXPECT_EQ(session->deliverPostedEvents(), 0u);

  EXPECT_TRUE(session->sent().empty());
  EXPECT_TRUE(session->hostCalls().empty());
}

namespace {

// A variable read in the width of its data type.
double variableValue(const kvhost::PinDescription& pin) {
  // A double holds every int8, int32 and float value exactly, so one comparison type serves all
  // widths.
  switch (pin.dataType) {
    case kvByteValue:
      return *static_cast<const int8_t*>(pin.variable);
    case kvFloatValue:
      return *static_cast<const float*>(pin.variable);
    default:
      return *static_cast<const int32_t*>(pin.variable);
  }
}

}  // namespace

// A raw setting lands the same way whether the owning thread writes it
// through the HostedModule or the real-time thread through a RealTimeModule:
// in the width of the variable's data type, with no check against a choice
// list, and nothing at all where there is no variable.
TEST(RealTimeModule, WritesRawSettingsAsTheHostedModuleDoes) {
  struct Case {
    int32_t description;
    int32_t raw;
    double expected;
  };
  // A byte setting keeps the low byte as int8: 0x1234 gives 0x34 (52) and 200 gives 200 - 256 =
  // -56. A float setting rounds to the nearest float: -16777217 becomes -16777216 (2^24) and
  // INT32_MAX becomes 2147483648 (2^31).
  const Case cases[] = {
      {3, INT32_MIN, INT32_MIN},
      {3, -7, -7},
      {2, 7, 7},          // an enumeration takes any raw value
      {9, -128, -128},    // byteValue: the low byte, as int8
      {9, 0x1234, 0x34},  //
      {9, 200, -56},      //
      {10, 4, 4.0},       // floatValue: the number as a float, not its bits
      {10, -16777217, -16777216.0},
      {10, INT32_MAX, 2147483648.0},
  };
  // Two separate sessions, so each write path lands in its own object's variables and neither
  // check can see the other's write.
  Session hosted = makeSession("rich");
  Session held = makeSession("rich");
  ASSERT_TRUE(hosted && held);
  kvhost::RealTimeModule realTime(*held);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "description " << c.description << " = " << c.raw);
    EXPECT_TRUE(hosted->setPinValue(c.description, c.raw));
    EXPECT_TRUE(realTime.setPinValue(c.description, c.raw));
    EXPECT_EQ(variableValue(hosted->describePins().at(static_cast<size_t>(c.description))),
              c.expected);
    EXPECT_EQ(variableValue(held->describePins().at(static_cast<size_t>(c.description))),
              c.expected);
  }
  // 0 and 4 have no variable, 12 ("Odd") has none either, and the rest lie outside the 13
  // descriptions.
  for (const int32_t description : {0, 4, 12, 13, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(description);
    EXPECT_FALSE(hosted->setPinValue(description, 1));
    EXPECT_FALSE(realTime.setPinValue(description, 1));
  }
}

// Opened through it, the object sends to the sink, its posts wait in the
// fixed ring and are delivered from it, and nothing is recorded. Once the
// owning thread has closed the object, every real-time call does nothing:
// its variables went with it.
TEST(RealTimeModule, PlaysTheObjectWithNothingRecordedAndNothingAfterClose) {
  Session session = makeSession("rich", {}, false);
  ASSERT_TRUE(session);
  CountingSink sink;
  {
    kvhost::RealTimeModule realTime(*session);
    // Opening with 13 pins gives a table of 13 positions, and open writes the input defaults, as
    // the byte variable's -5 shows.
    realTime.open(48000.0f, 64, 13, sink);
    EXPECT_EQ(session->table().size(), 13u);
    EXPECT_EQ(*static_cast<int8_t*>(session->describePins()[9].variable), -5);  // its default
    // The slate is wiped here, so the empty checks further down cover only what happens after
    // open.
    session->clearHostCalls();

    realTime.sendEvent(KVEvent{-9, kvEventMidi, 0x00403C90, 0, 0, 0});
    realTime.process(64);
    EXPECT_EQ(sink.messages, (std::vector<kvhost::SentMessage>{{1, 0x00403C90, -9}}));
    EXPECT_EQ(sink.idleCalls, 1);

    const size_t ring = kvhost::HostedModule::realTimePostQueue;
    // The command's timestamp 0 is its argument, so each post asks for routine 0.
    const KVEvent post{0, kvEventMidi, static_cast<int32_t>(command(commandPostDeferred)), 0, 0, 0};
    EXPECT_FALSE(realTime.hasPostedEvents());
    for (size_t i = 0; i < ring + 6; ++i) realTime.sendEvent(post);
    EXPECT_TRUE(realTime.hasPostedEvents());
    EXPECT_EQ(realTime.deliverPostedEvents(), ring);  // the posts beyond the ring were refused
    EXPECT_FALSE(realTime.hasPostedEvents());
    EXPECT_EQ(realTime.deliverPostedEvents(), 0u);
    EXPECT_TRUE(session->sent().empty());
    EXPECT_TRUE(session->hostCalls().empty());
    EXPECT_TRUE(session->postedEvents().empty());

    // These three posts are still waiting when the object closes; the delivery after close returns
    // 0, so they are dropped with it.
    for (size_t i = 0; i < 3; ++i) realTime.sendEvent(post);
    session->close();
    sink.messages.clear();
    // Each of these calls after close must leave the sink untouched and return nothing to deliver.
    realTime.setSampleRate(44100.0f);
    realTime.setBlockSize(32);
    realTime.sendEvent(KVEvent{0, kvEventMidi, 0x00403C90, 0, 0, 0});
    realTime.process(32);
    EXPECT_FALSE(realTime.setPinValue(9, 1));
    EXPECT_EQ(realTime.deliverPostedEvents(), 0u);
    EXPECT_TRUE(sink.messages.empty());
  }
  // Let go: back to recording.
  EXPECT_TRUE(session->setTracing(true));
}

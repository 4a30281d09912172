// KVModule_base through its descriptor: dispatcher opcodes, events, the
// process function and deferred calls.
#include <algorithm>
#include <climits>
#include <cstring>

#include "test_support.h"

namespace {

using namespace kvtest;
using kvhost::HostCall;
using Ints = std::vector<int32_t>;

TEST(Dispatcher, UnservedOpcodesReturnZeroAndChangeNothing) {
  // The same checks run on a described-but-unopened session and on an opened one.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "not open");
    Session session = makeSession("rich", {}, open);
    ASSERT_TRUE(session);
    // A byte copy of the descriptor, so a write by any unserved opcode shows in the final memcmp.
    KVModuleDescriptor before;
    std::memcpy(&before, session->descriptor(), sizeof before);
    // A spread of opcodes the dispatcher is expected to leave unserved, plus negative and extreme
    // values.
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 99, -1, INT32_MIN}) {
      SCOPED_TRACE(opcode);
      int32_t word = 0x1234;
      // The word behind the pointer keeps 0x1234, so these opcodes never write through the pointer
      // argument.
      EXPECT_EQ(session->dispatch(opcode, 3, 5, &word, 1.5f), 0);
      EXPECT_EQ(word, 0x1234);
    }
    EXPECT_EQ(std::memcmp(&before, session->descriptor(), sizeof before), 0);
    EXPECT_TRUE(session->hostCalls().empty());
    // Still working: the pins answer as before.
    if (open) {
      // Pin 2 is still bound after all those calls.
      EXPECT_TRUE(askPin(*session, 2).bound);
    }
  }
}

TEST(Dispatcher, DescribePinKeepsWhatTheHostPutInFieldsItDoesNotSet) {
  Session session = makeSession("rich", {}, false);
  ASSERT_TRUE(session);
  KVPinProperties properties;
  // Every byte starts as 0x5A, so each field describePin leaves alone can be compared with the
  // copy.
  std::memset(&properties, 0x5A, sizeof properties);
  const KVPinProperties before = properties;

  // "MIDI In" sets name, direction and data type only.
  EXPECT_EQ(session->dispatch(kvDescribePin, 0, 0, &properties), 1);
  EXPECT_STREQ(properties.name, "MIDI In");
  EXPECT_EQ(properties.direction, kvPinInput);
  EXPECT_EQ(properties.dataType, kvMidi);
  EXPECT_EQ(properties.variable, before.variable);
  EXPECT_EQ(properties.defaultValue, before.defaultValue);
  EXPECT_EQ(properties.choiceList, before.choiceList);
  EXPECT_EQ(properties.flags, before.flags);
  EXPECT_EQ(properties.reserved, before.reserved);
  // The record reached describePin as the host gave it.
  EXPECT_EQ(callsWith(*session, reportDescribePin).back().value, 0);

  // A refused index leaves the whole record alone; a null record is refused.
  std::memset(&properties, 0x5A, sizeof properties);
  // The rich layout describes pins 0 to 12, so 13 is the first refused index; the negative values
  // are refused too.
  for (int32_t index : {13, -1, INT32_MIN}) {
    EXPECT_EQ(session->dispatch(kvDescribePin, index, 0, &properties), 0);
    EXPECT_EQ(std::memcmp(&properties, &before, sizeof properties), 0);
  }
  // A null record is refused with 0 rather than written.
  EXPECT_EQ(session->dispatch(kvDescribePin, 0, 0, nullptr), 0);
}

TEST(Dispatcher, Opcode8CallsItsIndexObserverOnlyForPositiveIndexes) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  struct Case {
    int32_t index;
    Ints reports;
  };
  // Index 0 and negative indexes give only the opcode report; 1 and above add a second report.
  const Case cases[] = {
      {0, {reportOpcode8}},
      {-1, {reportOpcode8}},
      {INT32_MIN, {reportOpcode8}},
      {1, {reportOpcode8, reportOpcode8Index}},
      {3, {reportOpcode8, reportOpcode8Index}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    session->clearHostCalls();
    EXPECT_EQ(session->dispatch(kvOpcode8, c.index, 7), 0);
    Ints opcodes;
    for (const HostCall& call : session->hostCalls()) opcodes.push_back(call.opcode);
    EXPECT_EQ(opcodes, c.reports);
    if (c.reports.size() == 2) {
      // The second report carries the index unchanged.
      EXPECT_EQ(session->hostCalls()[1].index, c.index);
    }
  }
}

TEST(Dispatcher, Opcode12PassesValueIndexAndPointer) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  int32_t word = 0;
  // Index -4, value 9 and the pointer must reach the single report unchanged.
  EXPECT_EQ(session->dispatch(kvOpcode12, -4, 9, &word, 2.0f), 0);
  ASSERT_EQ(session->hostCalls().size(), 1u);
  const HostCall& call = session->hostCalls()[0];
  EXPECT_EQ(call.opcode, reportOpcode12);
  EXPECT_EQ(call.index, -4);
  EXPECT_EQ(call.value, 9);
  EXPECT_EQ(call.pointer, reinterpret_cast<intptr_t>(&word));
}

TEST(Dispatcher, CloseRunsCloseThenDeletesAndReturnsOne) {
  // Closing must behave the same whether or not the session was opened.
  for (bool open : {false, true}) {
    Session session = makeSession("rich", {}, open);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->dispatch(kvClose), 1);
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(indexesOf(*session, reportClosed).size(), 1u);
    Ints opcodes;
    for (const HostCall& call : session->hostCalls()) opcodes.push_back(call.opcode);
    // Exactly two reports, close before destruction, and none after.
    EXPECT_EQ(opcodes, (Ints{reportClosed, reportDestroyed}));
  }
}

// Opcode 13 returns the library's one record, rewritten for the object asked
// last. On 64-bit builds the int32 result holds the low 32 bits of its address
// and the full address also goes through a non-null pointer; 32-bit builds
// never write through the pointer.
TEST(Dispatcher, Opcode13NamesTheProcessFunctionOfTheObjectAskedLast) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  std::string error;
  auto first = kvhost::HostedModule::make(*library, error);
  auto second = kvhost::HostedModule::make(*library, error);
  ASSERT_TRUE(first && second);
  first->open();
  second->open();
  // Gives the second object's record an adjust word of 5, where the first keeps 0.
  sendCommand(*second, commandSetIdle, 5);  // tells the two records apart

  auto ask = [](kvhost::HostedModule& module, int32_t& result) {
    // A non-null marker preset in the pointer shows whether the dispatcher writes through it.
    KVProcessFunctionInfo* info = reinterpret_cast<KVProcessFunctionInfo*>(intptr_t{0x77});
    result = module.dispatch(kvProcessFunctionInfo, 0, 0, &info);
    // On 32-bit builds the pointer must keep the marker and the address is rebuilt from the int32
    // result; on 64-bit builds the low 32 bits of the written pointer must equal the result.
    if (KV_32BIT) {
      EXPECT_EQ(info, reinterpret_cast<KVProcessFunctionInfo*>(intptr_t{0x77}));
      info = reinterpret_cast<KVProcessFunctionInfo*>(static_cast<intptr_t>(result));
    } else {
      EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(info)), result);
    }
    return info;
  };
  int32_t firstResult = 0;
  int32_t secondResult = 0;
  KVProcessFunctionInfo* info = ask(*first, firstResult);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->function->adjust, 0);
  // Kept so the second query can show that the shared record was rewritten.
  KVProcessFunction* firstFunction = info->function;

  // Same record address and same result: the library holds one record, not one per object.
  EXPECT_EQ(ask(*second, secondResult), info);
  EXPECT_EQ(secondResult, firstResult);
  EXPECT_EQ(info->one, 1);
  EXPECT_EQ(info->size, static_cast<int32_t>(sizeof(KVProcessFunction)));
  EXPECT_EQ(info->zero, 0);
  // The function field now points at the second object's data, and the first value is no longer
  // reachable through the record.
  ASSERT_NE(info->function, firstFunction);
  EXPECT_EQ(info->function->routine, second->descriptor()->process);
  EXPECT_EQ(info->function->adjust, 5);
  // The record lies inside the second object.
  const auto* object = static_cast<const unsigned char*>(second->descriptor()->object);
  const auto* function = reinterpret_cast<const unsigned char*>(info->function);
  EXPECT_GT(function, object);
  // The record must lie within the second object's first 256 bytes.
  EXPECT_LT(function, object + 256);

  // A null pointer is allowed on every build.
  EXPECT_EQ(second->dispatch(kvProcessFunctionInfo), secondResult);
}

TEST(Open, CallsThePinCountThenAudioBuffersThenProcessChange) {
  struct Case {
    const char* layout;
    std::optional<int32_t> pinCount;
    Ints opcodes;
  };
  // In the rich layout the audio pin sits at position 8, so the default count asks for its buffer,
  // while 8 positions (0 to 7) or 0 positions leave it unbound and skip that call.
  const Case cases[] = {
      {"rich", {}, {hostPinCount, hostAudioBuffer, hostProcessFunctionChanged}},
      {"rich", 8, {hostPinCount, hostProcessFunctionChanged}},  // the audio pin is not bound
      {"rich", 0, {hostPinCount, hostProcessFunctionChanged}},
      {"duplicate", 6, {hostPinCount, hostProcessFunctionChanged}},
      {"empty", 3, {hostPinCount, hostProcessFunctionChanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout << " " << c.pinCount.value_or(-99));
    Session session = makeSession(c.layout, {}, false);
    ASSERT_TRUE(session);
    session->describePins();
    session->clearHostCalls();
    session->open(c.pinCount);
    EXPECT_EQ(hostOpcodes(*session), c.opcodes);
    for (const HostCall& call : session->hostCalls()) {
      if (call.opcode == hostAudioBuffer) {
        EXPECT_EQ(call.index, 8);
      }
      // Pin-count and process-change calls carry all-zero arguments.
      if (call.opcode == hostPinCount || call.opcode == hostProcessFunctionChanged) {
        EXPECT_EQ(call.index, 0);
        EXPECT_EQ(call.value, 0);
        EXPECT_EQ(call.pointer, 0);
        EXPECT_EQ(call.opt, 0.0f);
      }
    }

    // From now on every process call sends hostIdle, and nothing else.
    session->clearHostCalls();
    // Three process calls must give exactly three hostIdle calls and nothing else.
    for (int i = 0; i < 3; ++i) session->process(64);
    EXPECT_EQ(hostOpcodes(*session), (Ints{hostIdle, hostIdle, hostIdle}));
  }
}

TEST(Open, AsksForDescriptionsUntilRefusedOrFullThenForTheLastAgain) {
  struct Case {
    const char* layout;
    int32_t pinCount;
    Ints asked;
  };
  // Open asks for indexes until one is refused or the table is full, then asks for the last one it
  // wants again; with count 0 or below the table is full before anything fits, so index 0 is asked
  // and then -1.
  const Case cases[] = {
      {"duplicate", 3, {0, 1, 2, 3, 2}},  // 3 refused, then the last again
      {"duplicate", 6, {0, 1, 2, 3, 2}},
      {"duplicate", 2, {0, 1, 2, 1}},  // full after 1: 2 asked, not used
      {"rich", 13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 12}},
      {"rich", 0, {0, -1}},
      {"rich", -5, {0, -1}},
      {"empty", 3, {0, -1}},
      {"excluded", 2, {0, 1, 2, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout << " " << c.pinCount);
    Session session = makeSession(c.layout, {}, false);
    ASSERT_TRUE(session);
    session->describePins();
    session->clearHostCalls();
    session->open(c.pinCount);
    EXPECT_EQ(indexesOf(*session, reportDescribePin), c.asked);
    // A value of 1 in each report means the record was cleared before that index was asked for.
    for (const HostCall& call : callsWith(*session, reportDescribePin))
      EXPECT_EQ(call.value, 1) << "record not cleared before asking for " << call.index;
  }
}

// The host opens once; this framework lets a second open release the first
// table and build a new one (the sanitizer build catches a leak).
TEST(Open, SecondOpenRebuildsTheTable) {
  Session session = makeSession("duplicate", 3);
  ASSERT_TRUE(session);
  // Opened with 3 positions, position 3 lies outside the table.
  EXPECT_FALSE(askPin(*session, 3).bound);

  session->open(6);
  // Only the pin count is asked; the process routine is unchanged, so no change call follows.
  EXPECT_EQ(hostOpcodes(*session), (Ints{hostPinCount}));  // the process routine is unchanged
  EXPECT_EQ(indexesOf(*session, reportOpened), (Ints{6}));
  for (int32_t position = 0; position < 6; ++position)
    EXPECT_TRUE(askPin(*session, position).bound);

  // A smaller second open shrinks the table: only position 0 stays bound.
  session->open(1);
  EXPECT_TRUE(askPin(*session, 0).bound);
  EXPECT_FALSE(askPin(*session, 1).bound);
}

TEST(Events, PinStatusOneIsSeenOnlyDuringTheNotification) {
  struct Case {
    int32_t status;
    int32_t seen;
    int32_t after;
  };
  // Status 1 is reported as 1 but reads back as 0 afterwards; every other value is both reported
  // and kept unchanged.
  const Case cases[] = {
      {1, 1, 0}, {2, 2, 2}, {0, 0, 0}, {-1, -1, -1}, {INT32_MAX, INT32_MAX, INT32_MAX}};
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    session->clearHostCalls();
    session->sendPinStatus(3, c.status);
    const auto calls = callsWith(*session, reportPinStatus);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 3);
    EXPECT_EQ(calls[0].value, c.seen);
    EXPECT_EQ(askPin(*session, 3).status, c.after);
  }
}

// getPin stays unchecked, but a status event goes through findPin: a position
// outside the table, or one left unbound, is ignored.
TEST(Events, PinStatusForAPositionWithoutAPinIsIgnored) {
  struct Case {
    const char* layout;
    std::optional<int32_t> pinCount;
    int32_t position;
  };
  // Positions 13 and 14 lie in a 15-position rich table but past its 13 described pins; the other
  // cases name a position past the table or one the layout leaves unbound.
  const Case cases[] = {
      {"rich", 15, 13},        {"rich", 15, 14},
      {"rich", 15, 15},        {"rich", 15, -1},
      {"rich", 15, INT32_MAX}, {"rich", 15, INT32_MIN},
      {"rich", 0, 0},          {"empty", 2, 0},
      {"excluded", 3, 2},      {"excluded_duplicate", 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.layout << " " << c.pinCount.value_or(-99) << " at " << c.position);
    Session session = makeSession(c.layout, c.pinCount);
    ASSERT_TRUE(session);
    session->sendPinStatus(c.position, 2);
    EXPECT_TRUE(session->hostCalls().empty());
  }
  // Before open there is no table at all.
  Session unopened = makeSession("rich", {}, false);
  ASSERT_TRUE(unopened);
  unopened->sendPinStatus(0, 2);
  EXPECT_TRUE(unopened->hostCalls().empty());
}

TEST(Events, MidiPassesTimestampAndMessageUnchangedAndOnlyTheLow16BitsOfExtra) {
  struct Case {
    int32_t timestamp;
    MidiMessage message;
    int32_t extra;
    int32_t seenExtra;
  };
  // The extra word keeps its low 16 bits only: 0x10000 gives 0, 0x12345678 gives 0x5678, -1 gives
  // 0xFFFF. The message, high byte included, is echoed unchanged.
  const Case cases[] = {
      {0, 0x00403C90, 0, 0},
      {-1, 0x00403C90, 0xFFFF, 0xFFFF},
      {INT32_MIN, 0xAB403C90, 0x10000, 0},
      {INT32_MAX, 0x00007FB0, 0x12345678, 0x5678},
      {-5, 0xFFFFFFE0, -1, 0xFFFF},
  };
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    session->clearHostCalls();
    session->clearSent();
    session->sendMidi(c.timestamp, c.message, c.extra);
    const auto reports = callsWith(*session, reportMidi);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].index, c.timestamp);
    EXPECT_EQ(reports[0].value, c.seenExtra);
    // The message is echoed through echoPin with the same timestamp.
    EXPECT_EQ(session->sent(),
              (std::vector<kvhost::SentMessage>{{echoPin, c.message, c.timestamp}}));
    const auto sends = callsWith(*session, hostSendMidi);
    ASSERT_EQ(sends.size(), 1u);
    // The send call to the host carries an opt value of 0.
    EXPECT_EQ(sends[0].opt, 0.0f);
  }
}

TEST(Events, UnknownTypesAreIgnored) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  // Types the module does not handle, including negative ones.
  for (int32_t type : {1, 3, 20, 22, -1, INT32_MIN}) {
    SCOPED_TRACE(type);
    // The data is a note message and target 1 is a bound pin, so only the unknown type can explain
    // any silence.
    session->sendEvent(KVEvent{0, type, 0x00403C90, 0, 1, 0});
    EXPECT_TRUE(session->hostCalls().empty());
    EXPECT_TRUE(session->sent().empty());
  }
}

TEST(ProcessFunction, EqualRecordsMakeNoHostCallAndNullRoutinesAreAllEqual) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  struct Step {
    Command command;
    int32_t argument;
    bool changed;  // one hostProcessFunctionChanged call
    int32_t routine;
    int32_t words;  // adjust, extra1 and extra2 read back (extras are 0 for idle)
  };
  // Storing a record equal to the installed one makes no host call; a null routine stores no
  // words, so setting null with 7 equals the earlier null and reads back 0.
  const Step steps[] = {
      {commandSetIdle, 0, false, routineIdle, 0},  // what open installed
      {commandSetIdle, 5, true, routineIdle, 5},   // another adjust word: not equal
      {commandSetIdle, 5, false, routineIdle, 5}, {commandSetNull, 0, true, routineNull, 0},
      {commandSetNull, 7, false, routineNull, 0},  // equal to a null routine: nothing stored
      {commandSetIdle, 0, true, routineIdle, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "command " << step.command << " " << step.argument);
    session->clearHostCalls();
    sendCommand(*session, step.command, step.argument);
    // A change that differs makes exactly one change call to the host.
    EXPECT_EQ(session->countHostCalls(hostProcessFunctionChanged), step.changed ? 1 : 0);

    session->clearHostCalls();
    sendCommand(*session, commandReportProcess, 0);
    const auto routine = callsWith(*session, reportProcess);
    const auto extra = callsWith(*session, reportProcessExtra);
    ASSERT_EQ(routine.size(), 1u);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(routine[0].index, step.routine);
    EXPECT_EQ(routine[0].value, step.words);
    // In these steps both extras read back 0 every time, since null steps carry words 0.
    EXPECT_EQ(extra[0].index, step.routine == routineNull ? step.words : 0);
    EXPECT_EQ(extra[0].value, step.routine == routineNull ? step.words : 0);
    // The descriptor names the same routine; the host re-read it.
    EXPECT_EQ(session->descriptor()->process == nullptr, step.routine == routineNull);
    session->clearHostCalls();
    session->process(16);
    // Process makes a hostIdle call only while the idle routine is installed; a null routine makes
    // none.
    EXPECT_EQ(session->countHostCalls(hostIdle), step.routine == routineIdle ? 1 : 0);
  }
}

TEST(DeferredCall, RoundTripsThroughTheHostsCopyOfTheEvent) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  session->sendMidi(3, command(commandPostDeferred));
  const auto posts = callsWith(*session, hostPostEvent);
  ASSERT_EQ(posts.size(), 1u);
  // The post call carries zero index, value and opt, and a non-null pointer to the event.
  EXPECT_EQ(posts[0].index, 0);
  EXPECT_EQ(posts[0].value, 0);
  EXPECT_NE(posts[0].pointer, 0);
  EXPECT_EQ(posts[0].opt, 0.0f);
  // The host's answer is passed on.
  EXPECT_EQ(callsWith(*session, reportPostResult).at(0).value, posts[0].result);

  ASSERT_EQ(session->postedEvents().size(), 1u);
  const KVEvent event = session->postedEvents().front();
  // In the host's copy every field but type and target is 0, so the target alone names the
  // routine.
  EXPECT_EQ(event.timestamp, 0);
  EXPECT_EQ(event.type, kvEventDeferredCall);
  EXPECT_EQ(event.data, 0);
  EXPECT_EQ(event.extra, 0);
  EXPECT_EQ(event.reserved, 0);

  session->clearHostCalls();
  // Delivering the host's queue runs the routine once.
  EXPECT_EQ(session->deliverPostedEvents(), 1u);
  EXPECT_EQ(indexesOf(*session, reportDeferred), (Ints{3}));
  // The handle stays valid: the same event again runs the routine again.
  session->clearHostCalls();
  session->sendEvent(event);
  EXPECT_EQ(indexesOf(*session, reportDeferred), (Ints{3}));
}

TEST(DeferredCall, EachObjectUnderstandsOnlyItsOwnHandles) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  std::string error;
  auto poster = kvhost::HostedModule::make(*library, error);
  auto other = kvhost::HostedModule::make(*library, error);
  ASSERT_TRUE(poster && other);
  poster->open();
  other->open();
  sendCommand(*poster, commandPostDeferred, 1);
  ASSERT_EQ(poster->postedEvents().size(), 1u);
  const KVEvent event = poster->postedEvents().front();

  other->clearHostCalls();
  other->sendEvent(event);
  // The handle posted by one object means nothing to the other, which makes no host call.
  EXPECT_TRUE(other->hostCalls().empty());

  // None of these is expected to equal the handle the poster issued, so each is ignored.
  for (int32_t handle : {0, -1, 9, 100, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(handle);
    poster->clearHostCalls();
    poster->sendEvent(KVEvent{0, kvEventDeferredCall, 0, 0, handle, 0});
    EXPECT_TRUE(poster->hostCalls().empty());
  }
}

TEST(DeferredCall, HandlesAreReusedPerRoutineAndLimitedPerObject) {
  Session session = makeSession("rich");
  ASSERT_TRUE(session);
  std::vector<int32_t> handles;
  // Every routine below deferredLimit is posted and reports 1; the rest are refused and report 0.
  for (int32_t routine = 0; routine < routineCount; ++routine) {
    SCOPED_TRACE(routine);
    session->clearHostCalls();
    sendCommand(*session, commandPostDeferred, routine);
    const bool fits = routine < deferredLimit;
    EXPECT_EQ(session->countHostCalls(hostPostEvent), fits ? 1 : 0);
    EXPECT_EQ(callsWith(*session, reportPostResult).at(0).value, fits ? 1 : 0);
    if (fits) handles.push_back(session->postedEvents().back().target);
  }
  std::vector<int32_t> distinct = handles;
  std::sort(distinct.begin(), distinct.end());
  // No two routines share a handle.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Posting a routine again reuses its handle.
  sendCommand(*session, commandPostDeferred, 0);
  // Posting routine 0 a second time gives the same handle as before.
  EXPECT_EQ(session->postedEvents().back().target, handles[0]);
  // A null routine is never posted.
  session->clearHostCalls();
  sendCommand(*session, commandPostNullDeferred, 0);
  // A null routine makes no post call.
  EXPECT_EQ(session->countHostCalls(hostPostEvent), 0);

  session->clearHostCalls();
  session->deliverPostedEvents();
  // Eight distinct routines, 0 to 7, run in posting order, followed by the repost of 0, so nine
  // events in all.
  EXPECT_EQ(indexesOf(*session, reportDeferred), (Ints{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

}  // namespace

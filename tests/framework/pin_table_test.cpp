// The pin table open builds, seen through the pins the test module reports,
// and the host's own view of it (layoutPinTable), which must agree.
#include <climits>

#include "test_support.h"

namespace {

using namespace kvtest;
using kvhost::TablePosition;

constexpr int32_t unbound = -1;
constexpr int32_t copy = 100;  // + description index: a copy made by autoDuplicate

struct LayoutCase {
  const char* layout;
  int32_t pinCount;
  std::vector<int32_t> positions;  // description per table position, unbound, or copy + d
};

const LayoutCase layoutCases[] = {
    {"rich", 13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {"rich", 3, {0, 1, 2}},
    {"rich", 2, {0, 1}},
    {"rich", 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, unbound, unbound}},
    {"rich", 0, {}},
    {"rich", -1, {}},
    {"duplicate", 3, {0, 1, 2}},
    {"duplicate", 6, {0, 1, 2, copy + 2, copy + 2, copy + 2}},
    {"duplicate", 2, {0, 1}},
    {"excluded", 2, {0, 2}},
    {"excluded", 3, {0, 2, unbound}},
    {"kept", 3, {0, 1, 2}},
    {"kept", 2, {0, 1}},
    {"excluded_duplicate", 5, {0, 1, unbound, unbound, unbound}},
    {"empty", 3, {unbound, unbound, unbound}},
    {"empty", 0, {}},
};

// Data types whose pins get own storage when they have no variable.
bool hasStorage(int32_t dataType) {
  return dataType == kvEnumeration || dataType == kvByteValue || dataType == kvAudio ||
         dataType == kvFloatValue || dataType == kvInteger;
}

TEST(PinTable, BindsPositionsByTheBuildRuleAndTheHostAgrees) {
  for (const LayoutCase& c : layoutCases) {
    SCOPED_TRACE(testing::Message() << c.layout << " with " << c.pinCount << " pins");
    Session session = makeSession(c.layout, c.pinCount);
    ASSERT_TRUE(session);
    const auto& descriptions = session->describePins();

    // The host's view.
    std::vector<int32_t> hostView;
    for (const TablePosition& position : session->table())
      hostView.push_back(position.descriptionIndex < 0 ? unbound
                         : position.duplicate          ? copy + position.descriptionIndex
                                                       : position.descriptionIndex);
    EXPECT_EQ(hostView, c.positions);

    // The module's view, position by position, one past the end included.
    const int32_t size = static_cast<int32_t>(c.positions.size());
    for (int32_t position = 0; position <= size; ++position) {
      SCOPED_TRACE(position);
      const PinFacts facts = askPin(*session, position);
      const int32_t expected =
          position < size ? c.positions[static_cast<size_t>(position)] : unbound;
      ASSERT_EQ(facts.bound, expected != unbound);
      if (!facts.bound) continue;
      const bool isCopy = expected >= copy;
      const auto& description =
          descriptions.at(static_cast<size_t>(isCopy ? expected - copy : expected));
      EXPECT_EQ(facts.index, position);
      EXPECT_EQ(facts.status, 0);
      EXPECT_TRUE(facts.ownedByModule);
      EXPECT_EQ(facts.dataType, description.dataType);
      if (description.variable != nullptr && !isCopy) {
        EXPECT_EQ(facts.valueAddress, reinterpret_cast<intptr_t>(description.variable));
      } else if (hasStorage(description.dataType)) {
        EXPECT_NE(facts.valueAddress, 0);
        EXPECT_NE(facts.valueAddress, reinterpret_cast<intptr_t>(description.variable));
        if (description.dataType != kvAudio) {
          EXPECT_EQ(facts.integer, 0);
          EXPECT_EQ(facts.real, 0.0f);
        }
      } else {
        EXPECT_EQ(facts.valueAddress, 0);
      }
    }
  }
}

// Each audio pin without a variable asks for its buffer once, during open;
// its storage holds the answer. One with a variable asks nothing.
TEST(PinTable, AudioPinWithoutVariableHoldsTheHostsBuffer) {
  Session session = makeSession("rich", {}, false);
  ASSERT_TRUE(session);
  session->setBlockSize(64);
  session->open();
  const auto buffers = callsWith(*session, hostAudioBuffer);
  ASSERT_EQ(buffers.size(), 1u);
  EXPECT_EQ(buffers[0].index, 8);
  EXPECT_EQ(buffers[0].value, 0);
  EXPECT_EQ(buffers[0].pointer, 0);
  EXPECT_NE(buffers[0].result, 0);

  const PinFacts audio = askPin(*session, 8);
  ASSERT_TRUE(audio.integer.has_value());
  EXPECT_EQ(*audio.integer, buffers[0].result);
  const std::vector<float>* buffer = session->audioBufferForAnswer(*audio.integer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer, session->audioBuffer(8));
  EXPECT_EQ(buffer->size(), 64u);
  EXPECT_EQ(session->audioBuffer(11), nullptr);
}

// A pin sends whatever it is given through its own table index; an unbound
// position inside the table sends nothing, and so does a missing one.
TEST(PinTable, SendingGoesOnlyThroughBoundPins) {
  struct Case {
    const char* layout;
    int32_t pinCount;
    int32_t position;
    bool sends;
  };
  const Case cases[] = {
      {"rich", 15, 0, true},  // the pin does not check its direction
      {"rich", 15, 1, true},          {"rich", 15, 12, true},    {"rich", 15, 13, false},
      {"rich", 15, 14, false},        {"rich", 15, 15, false},   {"rich", 15, -1, false},
      {"rich", 15, INT32_MIN, false}, {"duplicate", 6, 5, true}, {"excluded", 3, 2, false},
      {"empty", 2, 0, false},         {"rich", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout << " " << c.pinCount << " at " << c.position);
    Session session = makeSession(c.layout, c.pinCount);
    ASSERT_TRUE(session);
    sendCommand(*session, commandSend, c.position);
    if (c.sends) {
      EXPECT_EQ(session->sent(),
                (std::vector<kvhost::SentMessage>{{c.position, sentMessage, c.position}}));
    } else {
      EXPECT_TRUE(session->sent().empty());
      EXPECT_TRUE(session->hostCalls().empty());
    }
  }
}

TEST(PinTable, CopiesMadeByAutoDuplicateUseOwnStorageNotTheVariable) {
  Session session = makeSession("duplicate", 6);
  ASSERT_TRUE(session);
  const auto& gate = session->describePins().at(2);
  ASSERT_NE(gate.variable, nullptr);
  EXPECT_EQ(askPin(*session, 2).valueAddress, reinterpret_cast<intptr_t>(gate.variable));
  for (int32_t position = 3; position < 6; ++position) {
    const PinFacts facts = askPin(*session, position);
    EXPECT_EQ(facts.dataType, kvInteger);
    EXPECT_NE(facts.valueAddress, reinterpret_cast<intptr_t>(gate.variable));
    EXPECT_EQ(facts.integer, 0);
  }
  // The host's default went into the variable only.
  EXPECT_EQ(*static_cast<const int32_t*>(gate.variable), 7);
}

}  // namespace

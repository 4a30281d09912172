// The two exports and the descriptor, called directly as a host calls them.
#include <climits>
#include <cstring>

#include "test_support.h"

namespace {

using namespace kvtest;

constexpr intptr_t hostSentinel = 0x5A5A5A5A;

// The rich layout is loaded fresh for each test, so nothing left by an earlier test can reach
// these checks.
TEST(GetModuleProperties, IndexZeroWritesTheTextsAndVersionOnly) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  KVModuleProperties properties;
  // Filling every byte with 0xA5 makes any field the call leaves unwritten show up, and the two
  // host words then get distinct values so each one is checked separately.
  std::memset(&properties, 0xA5, sizeof properties);
  properties.hostWord1 = hostSentinel;
  properties.hostWord2 = hostSentinel + 1;

  EXPECT_EQ(library->getModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, "kvtest");
  EXPECT_STREQ(properties.identifier, properties.name);
  ASSERT_NE(properties.helpText, nullptr);
  // The help text is expected to span more than one line.
  EXPECT_NE(std::strchr(properties.helpText, '\n'), nullptr);
  EXPECT_EQ(properties.hostWord1, hostSentinel);
  EXPECT_EQ(properties.hostWord2, hostSentinel + 1);
  EXPECT_EQ(properties.sdkVersion, kvSdkVersion);
}

TEST(GetModuleProperties, OtherIndexesReturnZeroButStillWriteTheVersion) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  // Covers the neighbours of the only accepted index, one more positive index, and both int32
  // extremes.
  for (int32_t index : {1, -1, 2, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    KVModuleProperties properties;
    std::memset(&properties, 0xA5, sizeof properties);
    // The copy holds the fill pattern, padding included, so the later memcmp catches a write to
    // any byte other than sdkVersion.
    KVModuleProperties before = properties;
    EXPECT_EQ(library->getModuleProperties()(index, &properties), 0);
    EXPECT_EQ(properties.sdkVersion, 2230);
    before.sdkVersion = 2230;
    EXPECT_EQ(std::memcmp(&properties, &before, sizeof properties), 0);
  }
}

TEST(MakeModule, RefusesEveryIndexAndKindButZeroAndOne) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  struct Case {
    int32_t index;
    int32_t kind;
  };
  // Each case spoils the index, the kind or both; index 0 with kind 1 is the one pair accepted
  // elsewhere in this file.
  for (const Case& c : {Case{1, 1}, Case{-1, 1}, Case{0, 0}, Case{0, 2}, Case{0, -1},
                        Case{INT32_MIN, 1}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << ", kind " << c.kind);
    // The raw export is called with a null callback and host data 77, and it must still refuse.
    EXPECT_EQ(library->makeModule()(c.index, c.kind, nullptr, 77), nullptr);
    std::string error;
    EXPECT_EQ(kvhost::HostedModule::make(*library, error, c.index, c.kind), nullptr);
    // The host wrapper must fail as well, and its error text must contain the library path.
    EXPECT_NE(error.find(library->path()), std::string::npos) << error;
  }
}

TEST(MakeModule, DescriptorHoldsMagicVersionHostDataAndZeroWords) {
  auto library = loadTestModule("rich");
  ASSERT_TRUE(library);
  KVModuleDescriptor* descriptor = library->makeModule()(0, 1, nullptr, 77);
  ASSERT_NE(descriptor, nullptr);

  // The first four bytes are compared one at a time, so the check does not depend on byte order.
  const auto* bytes = reinterpret_cast<const unsigned char*>(descriptor);
  EXPECT_EQ(bytes[0], 0x4C);
  EXPECT_EQ(bytes[1], 0x50);
  EXPECT_EQ(bytes[2], 0x56);
  EXPECT_EQ(bytes[3], 0x4B);
  EXPECT_EQ(descriptor->version, 1);
  EXPECT_EQ(descriptor->hostData, 77);
  EXPECT_EQ(descriptor->hostWord, 0);
  for (intptr_t word : descriptor->hostWords) {
    EXPECT_EQ(word, 0);
  }
  EXPECT_NE(descriptor->dispatcher, nullptr);
  EXPECT_NE(descriptor->process, nullptr);
  EXPECT_NE(descriptor->event, nullptr);
  // The descriptor address must be a multiple of 4.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(descriptor) % 4, 0u);
  // The descriptor lies inside the object it names.
  const auto* object = static_cast<const unsigned char*>(descriptor->object);
  ASSERT_NE(object, nullptr);
  // Strictly greater, so the descriptor is a member placed after the object's first byte and
  // within its first 64 bytes.
  EXPECT_GT(reinterpret_cast<const unsigned char*>(descriptor), object);
  EXPECT_LT(reinterpret_cast<const unsigned char*>(descriptor), object + 64);

  // Close returns 1; it is also the only release of the object made in this test.
  EXPECT_EQ(descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f), 1);
}

TEST(MakeModule, EveryCallMakesANewIndependentObject) {
  auto library = loadTestModule("duplicate");
  ASSERT_TRUE(library);
  std::string error;
  auto first = kvhost::HostedModule::make(*library, error);
  auto second = kvhost::HostedModule::make(*library, error);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->descriptor(), second->descriptor());
  EXPECT_NE(first->descriptor()->object, second->descriptor()->object);

  // The first object's table reaches pin 5 and the second's does not, so the same command sends
  // from one object and not from the other.
  first->open(6);
  second->open(2);
  first->clearHostCalls();
  second->clearHostCalls();
  sendCommand(*first, commandSend, 5);
  sendCommand(*second, commandSend, 5);
  EXPECT_EQ(first->sent(), (std::vector<kvhost::SentMessage>{{5, sentMessage, 5}}));
  // The second object makes no host call at all, which shows that the two tables and logs are
  // separate.
  EXPECT_TRUE(second->sent().empty());
  EXPECT_TRUE(second->hostCalls().empty());
}

// Without a callback every host call yields 0: open builds no table, and
// nothing that names a pin may touch memory.
TEST(MakeModule, NullCallbackObjectOpensWithoutATable) {
  // All three layouts must cope with opening without a callback.
  for (const char* layout : {"rich", "duplicate", "empty"}) {
    SCOPED_TRACE(layout);
    auto library = loadTestModule(layout);
    ASSERT_TRUE(library);
    KVModuleDescriptor* descriptor = library->makeModule()(0, 1, nullptr, 0);
    ASSERT_NE(descriptor, nullptr);
    // Open returns 0 here, since the pin count asked of the absent host is 0.
    EXPECT_EQ(descriptor->dispatcher(descriptor, kvOpen, 0, 0, nullptr, 0.0f), 0);
    // Positions 0, 1 and 5 are named by both status events and send commands; with no table each
    // one must be ignored.
    for (int32_t position : {0, 1, 5}) {
      const KVEvent status{0, kvEventPinStatus, 2, 0, position, 0};
      descriptor->event(descriptor->object, &status);
      const KVEvent send{position, kvEventMidi, static_cast<int32_t>(command(commandSend)),
                         0,        0,           0};
      descriptor->event(descriptor->object, &send);
    }
    const KVEvent midi{0, kvEventMidi, 0x00403C90, 0, 0, 0};
    descriptor->event(descriptor->object, &midi);
    descriptor->process(descriptor->object, 0, 64);
    // Handle 1 was never posted by this object.
    const KVEvent deferred{0, kvEventDeferredCall, 0, 0, 1, 0};
    descriptor->event(descriptor->object, &deferred);
    EXPECT_EQ(descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f), 1);
  }
}

}  // namespace

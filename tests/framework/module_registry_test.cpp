// The three modules linked into one binary, as an adapter holds them: the
// table of module types lists each once, in name order, and every object it
// makes is a working module, reached through its descriptor alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary.h"
#include "midi.h"
#include "module_base.h"
#include "module_registry.h"

namespace {

// What a host needs to open an object and see what it sends: the pin count
// it reports and the messages that reach it.
struct Host {
  int32_t pins = 0;
  std::vector<std::pair<int32_t, MidiMessage>> sent;  // pin, message

  static int32_t KV_CALL callback(KVModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                  int32_t value, void*, float) noexcept {
    auto* host = reinterpret_cast<Host*>(descriptor->hostData);
    if (opcode == hostPinCount) return host->pins;
    if (opcode == hostSendMidi) host->sent.emplace_back(index, static_cast<MidiMessage>(value));
    return 0;
  }
};

TEST(ModuleRegistry, ListsTheModulesOfTheBinaryInNameOrder) {
  ASSERT_EQ(kvModuleTypeCount(), 3);
  std::vector<std::string> names;
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) {
    const KVModuleType* type = kvModuleTypeAt(i);
    ASSERT_NE(type, nullptr);
    names.emplace_back(type->name);
    EXPECT_NE(std::strlen(type->helpText), 0u) << type->name;
    EXPECT_EQ(kvFindModuleType(type->name), type);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"rv_Keyrange", "rv_Sixteenway", "rv_Solonote"}));
  for (const int32_t outside : {-1, 3, INT32_MIN, INT32_MAX})
    EXPECT_EQ(kvModuleTypeAt(outside), nullptr) << outside;
  EXPECT_EQ(kvFindModuleType("rv_Nothing"), nullptr);
  EXPECT_EQ(kvFindModuleType(nullptr), nullptr);
}

// Ranges of integer settings come with the type: rv_Keyrange's four bounds
// run from -1 to 128; no other pin of any module gives one.
TEST(ModuleRegistry, IntegerSettingsGiveTheirRange) {
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) {
    const KVModuleType* type = kvModuleTypeAt(i);
    for (int32_t description = -1; description < 20; ++description) {
      int32_t minimum = 7, maximum = 7;
      const bool keyrangeBound =
          std::string(type->name) == "rv_Keyrange" && description >= 6 && description <= 9;
      EXPECT_EQ(type->settingRange(description, minimum, maximum), keyrangeBound)
          << type->name << " " << description;
      EXPECT_EQ(minimum, keyrangeBound ? -1 : 7);
      EXPECT_EQ(maximum, keyrangeBound ? 128 : 7);
    }
  }
}

// One note through each: rv_Keyrange sends C4 to Zone 4, rv_Sixteenway's
// channel 3 goes to Channel 3 (moved to channel 1), rv_Solonote sounds it.
TEST(ModuleRegistry, EachTypeMakesAWorkingModule) {
  struct Case {
    const char* name;
    int32_t pins;
    MidiMessage in;
    std::pair<int32_t, MidiMessage> out;
  };
  const Case cases[] = {
      {"rv_Keyrange",
       10,
       kvmidi::noteOnMessage(0, 60, 100),
       {4, kvmidi::noteOnMessage(0, 60, 100)}},
      {"rv_Sixteenway",
       18,
       kvmidi::noteOnMessage(2, 60, 90),
       {3, kvmidi::noteOnMessage(0, 60, 90)}},
      {"rv_Solonote", 3, kvmidi::noteOnMessage(0, 60, 80), {1, kvmidi::noteOnMessage(0, 60, 80)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KVModuleType* type = kvFindModuleType(c.name);
    ASSERT_NE(type, nullptr);
    Host host;
    host.pins = c.pins;
    KVModule_base* object = type->create(&Host::callback, reinterpret_cast<intptr_t>(&host));
    ASSERT_NE(object, nullptr);
    // From here on only through the descriptor, as a host does.
    KVModuleDescriptor* descriptor = object->getDescriptor();
    ASSERT_EQ(descriptor->magic, kvDescriptorMagic);
    descriptor->dispatcher(descriptor, kvOpen, 0, 0, nullptr, 0.0f);
    const KVEvent event{0, kvEventMidi, static_cast<int32_t>(c.in), 0, 0, 0};
    descriptor->event(descriptor->object, &event);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], c.out);
    EXPECT_EQ(descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f), 1);
  }
}

// The table as one library's two entries, as an adapter hands it to the
// host: index i is the i-th type, anything outside answers nothing, and an
// object it makes is the module of that index.
TEST(ModuleRegistry, ServesEveryTypeAsOneLibrarysIndex) {
  for (int32_t i = -1; i <= kvModuleTypeCount(); ++i) {
    SCOPED_TRACE(i);
    KVModuleProperties properties{};
    const KVModuleType* type = kvModuleTypeAt(i);
    EXPECT_EQ(kvRegistryModuleProperties(i, &properties), type != nullptr ? 1 : 0);
    EXPECT_EQ(properties.sdkVersion, kvSdkVersion);
    Host host;
    KVModuleDescriptor* descriptor = kvRegistryMakeModule(
        i, kvModuleKindProcessing, &Host::callback, reinterpret_cast<intptr_t>(&host));
    if (type == nullptr) {
      EXPECT_EQ(properties.name, nullptr);
      EXPECT_EQ(descriptor, nullptr);
      continue;
    }
    EXPECT_STREQ(properties.name, type->name);
    EXPECT_STREQ(properties.identifier, type->name);
    EXPECT_STREQ(properties.helpText, type->helpText);
    ASSERT_NE(descriptor, nullptr);
    KVPinProperties pin{};
    ASSERT_EQ(descriptor->dispatcher(descriptor, kvDescribePin, 0, 0, &pin, 0.0f), 1);
    EXPECT_STREQ(pin.name, "MIDI In");
    EXPECT_EQ(descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(kvRegistryMakeModule(i, kvModuleKindProcessing + 1, &Host::callback, 0), nullptr);
  }
  EXPECT_EQ(kvRegistryModuleProperties(0, nullptr), 0);
}

}  // namespace

// The rulebook on real records: rv_Solonote's properties record, descriptor,
// descriptions and process-function record pass every rule, and each record
// broken in one field reports the rule it breaks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boundary_rules.h"
#include "hosted_module.h"
#include "module_library.h"

namespace {

using namespace kvhost;

// Every test reads real records from one rv_Solonote object, made and opened here, and compares
// them against the rules in boundary_rules.h.
class BoundaryRules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ =
        ModuleLibrary::load(std::string(KV_MODULE_DIR) + "/rv_Solonote" KV_LIBRARY_SUFFIX, error);
    // A fatal failure in SetUp stops gtest from running the test body, so no test touches a null
    // library or object.
    ASSERT_NE(library_, nullptr) << error;
    object_ = HostedModule::make(*library_, error);
    ASSERT_NE(object_, nullptr) << error;
    // Opening the object fills the table of positions that SentPins walks.
    object_->open();
  }

  // Expects "" for the record as it is and, for each change, a problem
  // containing the change's text.
  template <typename Record>
  static void expectEachBreak(
      const Record& good, const std::function<std::string(const Record&)>& problem,
      const std::vector<std::pair<std::function<void(Record&)>, const char*>>& breaks) {
    // The unchanged record must pass first, so each problem found below comes from its one change
    // alone.
    EXPECT_EQ(problem(good), "");
    for (const auto& [change, text] : breaks) {
      // Each change starts from a fresh copy of the good record, so changes never pile up.
      Record broken = good;
      change(broken);
      const std::string found = problem(broken);
      EXPECT_NE(found.find(text), std::string::npos)
          << "expected \"" << text << "\", got \"" << found << "\"";
      // Problems must fit on one line.
      EXPECT_EQ(found.find('\n'), std::string::npos) << found;
    }
  }

  std::unique_ptr<ModuleLibrary> library_;
  std::unique_ptr<HostedModule> object_;
};

TEST_F(BoundaryRules, PropertiesRecord) {
  KVModuleProperties before;
  // The 0x5A fill lets the rules tell bytes the module wrote apart from bytes it left alone, by
  // comparing against `before`.
  std::memset(&before, 0x5A, sizeof before);
  KVModuleProperties described = before;
  ASSERT_EQ(library_->getModuleProperties()(0, &described), 1);
  KVModuleProperties refused = before;
  // Index 7 is refused with 0; the rule then checks that the refused record, compared with
  // `before`, holds at most a written sdkVersion.
  ASSERT_EQ(library_->getModuleProperties()(7, &refused), 0);
  EXPECT_EQ(propertiesProblem(7, 0, before, refused), "");

  using Change = std::function<void(KVModuleProperties&)>;
  // propertiesProblem takes the index asked for, the result returned, the record before the call
  // and the record after it.
  expectEachBreak<KVModuleProperties>(
      described, [&](const KVModuleProperties& p) { return propertiesProblem(0, 1, before, p); },
      {
          {Change([](KVModuleProperties& p) { p.sdkVersion = 2400; }), "sdkVersion 2400, not 2230"},
          {Change([](KVModuleProperties& p) { p.hostWord2 = 0; }), "wrote the host's words"},
          {Change([](KVModuleProperties& p) { p.helpText = nullptr; }), "left a text null"},
          {Change([](KVModuleProperties& p) { p.name = p.identifier = ""; }), "empty name"},
          {Change([](KVModuleProperties& p) { p.identifier = "other"; }),
           "identifier \"other\" differs from name \"rv_Solonote\""},
      });
  // Swapping the expected results shows that the return value itself is checked for both accepted
  // and refused indexes.
  EXPECT_NE(propertiesProblem(0, 0, before, described).find("returned 0, not 1"),
            std::string::npos);
  EXPECT_NE(propertiesProblem(7, 1, before, refused).find("(7) returned 1, not 0"),
            std::string::npos);
  // The fully described record passed off as a refusal writes far more than sdkVersion.
  EXPECT_NE(propertiesProblem(7, 0, before, described).find("(7) wrote more than sdkVersion"),
            std::string::npos);
}

TEST_F(BoundaryRules, Descriptor) {
  // The descriptor must carry the hosted object's own address as hostData; adding 1 to it is
  // caught.
  const auto hostData = reinterpret_cast<intptr_t>(object_.get());
  using Change = std::function<void(KVModuleDescriptor&)>;
  expectEachBreak<KVModuleDescriptor>(
      *object_->descriptor(),
      [&](const KVModuleDescriptor& d) { return descriptorProblem(d, hostData); },
      {
          {Change([](KVModuleDescriptor& d) { d.magic = 0x12345678; }),
           "descriptor magic 0x12345678, not 0x4B56504C"},
          {Change([](KVModuleDescriptor& d) { d.version = 2; }), "descriptor version 2, not 1"},
          {Change([](KVModuleDescriptor& d) { d.hostData += 1; }), "hostData"},
          {Change([](KVModuleDescriptor& d) { d.event = nullptr; }), "event null"},
          {Change([](KVModuleDescriptor& d) { d.hostWords[3] = 1; }), "host words are not 0"},
      });
  // The header check alone also rejects version 0, not just 2.
  KVModuleDescriptor wrongVersion = *object_->descriptor();
  wrongVersion.version = 0;
  EXPECT_NE(descriptorHeaderProblem(wrongVersion).find("version 0"), std::string::npos);
}

TEST_F(BoundaryRules, Descriptions) {
  const std::vector<PinDescription> pins = object_->describePins();
  EXPECT_EQ(descriptionsProblem(pins), "");
  // Mode is chosen because it has a choice list, which the breaks below need; ASSERT_LT stops the
  // test if it is missing.
  size_t mode = 0;
  while (mode < pins.size() && pins[mode].name != "Mode") ++mode;
  ASSERT_LT(mode, pins.size());

  using Change = std::function<void(PinDescription&)>;
  expectEachBreak<PinDescription>(
      pins[mode], [](const PinDescription& pin) { return descriptionProblem(pin); },
      {
          {Change([](PinDescription& p) { p.name.clear(); }), "has no name"},
          {Change([](PinDescription& p) { p.direction = 2; }), "has direction 2"},
          {Change([](PinDescription& p) { p.choiceList.reset(); }), "without a choice list"},
          {Change([](PinDescription& p) { p.choiceList = "Up,Down=x"; }),
           "unreadable choice list \"Up,Down=x\""},
          {Change([](PinDescription& p) { p.defaultValue = "Loudest"; }),
           "default the host cannot read: 'Loudest' is not a choice of Mode"},
      });
  // Copying description 0's name onto description 1 must be reported against index 1, the later of
  // the two.
  std::vector<PinDescription> repeated = pins;
  repeated[1].name = repeated[0].name;
  EXPECT_NE(descriptionsProblem(repeated).find("description 1 repeats the name \"" + pins[0].name),
            std::string::npos);

  KVPinProperties before;
  std::memset(&before, 0x5A, sizeof before);
  KVPinProperties after = before;
  const auto count = static_cast<int32_t>(pins.size());
  // `count` is one past the last description, so the module must refuse it and leave the filled
  // record alone.
  const int32_t result = object_->dispatch(kvDescribePin, count, 0, &after);
  EXPECT_EQ(refusedDescriptionProblem(count, result, before, after), "");
  // Any byte other than the 0x5A fill counts as a write, even though the result passed is 0.
  after.flags = 0;
  EXPECT_NE(refusedDescriptionProblem(count, 0, before, after).find("wrote the record"),
            std::string::npos);
  // A result of 1 for an index past the end is reported even when the record is untouched.
  EXPECT_NE(refusedDescriptionProblem(count, 1, before, before).find("was given"),
            std::string::npos);
}

TEST_F(BoundaryRules, ProcessFunctionRecord) {
  KVProcessFunctionInfo* stored = nullptr;
  // On 32-bit builds the record's address comes back as the call's result; otherwise it is written
  // through `stored`.
  const int32_t result = object_->dispatch(kvProcessFunctionInfo, 0, 0, &stored);
  const KVProcessFunctionInfo* info =
      KV_32BIT ? reinterpret_cast<KVProcessFunctionInfo*>(static_cast<intptr_t>(result)) : stored;
  ASSERT_NE(info, nullptr);
  const KVProcessFunction function = *info->function;
  // A copy with adjust changed sits at another address, so pointing the record at it must be
  // reported as differing from the descriptor's function.
  KVProcessFunction otherFunction = function;
  otherFunction.adjust = 4;
  const KVModuleDescriptor& descriptor = *object_->descriptor();
  EXPECT_EQ(processFunctionInfoProblem(info, descriptor), "");
  // A missing record is its own problem, not a crash.
  EXPECT_NE(processFunctionInfoProblem(nullptr, descriptor).find("gave no record"),
            std::string::npos);
  using Change = std::function<void(KVProcessFunctionInfo&)>;
  expectEachBreak<KVProcessFunctionInfo>(
      *info,
      [&](const KVProcessFunctionInfo& record) {
        return processFunctionInfoProblem(&record, descriptor);
      },
      {
          {Change([](KVProcessFunctionInfo& r) { r.one = 0; }), "record {0, "},
          {Change([](KVProcessFunctionInfo& r) { r.zero = 9; }), ", 9} is not {1, "},
          {Change([](KVProcessFunctionInfo& r) { r.function = nullptr; }), "is not {1, "},
          {Change([&](KVProcessFunctionInfo& r) { r.function = &otherFunction; }),
           "other than the descriptor's"},
      });
}

// Each table position is sorted by its description's direction, keeping the last output and the
// last input found.
TEST_F(BoundaryRules, SentPins) {
  const std::vector<PinDescription>& pins = object_->describePins();
  const std::vector<TablePosition>& table = object_->table();
  int32_t input = -1, output = -1;
  for (size_t p = 0; p < table.size(); ++p) {
    const int32_t d = table[p].descriptionIndex;
    (pins[static_cast<size_t>(d)].direction == kvPinOutput ? output : input) =
        static_cast<int32_t>(p);
  }
  ASSERT_GE(output, 0);
  EXPECT_EQ(sentPinProblem(table, pins, output), "");
  // Both one past the end and -1 fall outside the table.
  EXPECT_EQ(sentPinProblem(table, pins, static_cast<int32_t>(table.size())),
            "outside the table of " + std::to_string(table.size()) + " pins");
  EXPECT_NE(sentPinProblem(table, pins, -1).find("outside the table"), std::string::npos);
  // Sending through an input is reported with that pin's name.
  EXPECT_EQ(sentPinProblem(table, pins, input),
            "the input pin \"" +
                pins[static_cast<size_t>(table[static_cast<size_t>(input)].descriptionIndex)].name +
                "\"");
  std::vector<TablePosition> unbound = table;
  // A descriptionIndex of -1 marks a table position as unbound.
  unbound[static_cast<size_t>(output)].descriptionIndex = -1;
  EXPECT_EQ(sentPinProblem(unbound, pins, output), "an unbound table position");
}

}  // namespace

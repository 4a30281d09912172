// Events and process calls allocate nothing, in any module and on the host's
// side: each library is loaded, and one object made and opened, by the
// reference host in its real-time mode (a MidiSink that keeps counters only,
// as a live host plays), and then 100,000 random events (MIDI of every kind,
// pin-status changes, deferred calls, unknown types), setting changes and
// process calls run while every heap allocation and release is counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "counting_allocator.h"
#include "module_library.h"
#include "realtime_engine.h"
#include "reference_host.h"

namespace {

constexpr int eventCount = 100000;
constexpr int processEvery = 16;  // one process call per this many events

// The host's side of one object while it plays: what reached it.
struct HostSide final : kvhost::MidiSink {
  uint64_t sent = 0;
  uint64_t idleCalls = 0;
  void received(int32_t, MidiMessage, int32_t) noexcept override { ++sent; }
  void idle() noexcept override { ++idleCalls; }
};

class Random {
 public:
  explicit Random(uint32_t seed) : state(seed) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t below(uint32_t bound) { return next() % bound; }

 private:
  uint32_t state;
};

// One thing the host does: deliver an event, run the process entry, or
// write a setting pin's variable.
struct Step {
  enum Kind { event, process, setting } kind = event;
  KVEvent record{};
  int32_t description = 0;  // a setting: the description whose variable is written
  int32_t value = 0;
};

// Random steps for an object with `pinCount` pins and these setting
// descriptions. MIDI words are of every kind, notes weighted up, with note
// numbers beyond the MIDI range and junk in the top byte now and then.
std::vector<Step> randomSteps(uint32_t seed, int32_t pinCount,
                              const std::vector<int32_t>& settings) {
  Random random(seed);
  std::vector<Step> steps;
  steps.reserve(eventCount + eventCount / processEvery + eventCount / 10);
  int32_t time = 0;
  for (int events = 0; events < eventCount;) {
    if (events % processEvery == 0 && (steps.empty() || steps.back().kind != Step::process)) {
      steps.push_back({Step::process, {}, 0, 0});
      continue;
    }
    const uint32_t roll = random.below(100);
    if (roll < 5 && !settings.empty()) {
      static constexpr int32_t values[] = {1, 2, 1, 2, 0, 3, -1, 36, 60, 72, 127, 128};
      steps.push_back({Step::setting,
                       {},
                       settings[random.below(static_cast<uint32_t>(settings.size()))],
                       values[random.below(sizeof values / sizeof values[0])]});
      continue;
    }
    time += static_cast<int32_t>(random.below(8));
    KVEvent record{time, kvEventMidi, 0, static_cast<int32_t>(random.next()), 0, 0};
    if (roll < 80) {
      const uint32_t kind = random.below(10);
      const uint32_t status =
          kind < 6 ? (0x80u | (kind & 1u) << 4) | random.below(16) : 0x80u + random.below(0x80);
      const uint32_t note = random.below(4) == 0 ? random.below(256) : random.below(128);
      const uint32_t top = random.below(8) == 0 ? random.below(256) : 0;
      record.data = static_cast<int32_t>(status | note << 8 | random.below(128) << 16 | top << 24);
    } else if (roll < 92) {
      record.type = kvEventPinStatus;
      record.target = static_cast<int32_t>(random.below(static_cast<uint32_t>(pinCount)));
      record.data = static_cast<int32_t>(random.below(4));
    } else if (roll < 96) {
      record.type = kvEventDeferredCall;
      record.target = static_cast<int32_t>(random.below(12));
    } else {
      static constexpr int32_t otherTypes[] = {1, 3, 4, 20, 22, -1};
      record.type = otherTypes[random.below(sizeof otherTypes / sizeof otherTypes[0])];
    }
    steps.push_back({Step::event, record, 0, 0});
    ++events;
  }
  return steps;
}

// What one object's life counted.
struct Outcome {
  kvalloc::Counts making, opening, running, closing;
  HostSide host;
  uint64_t processCalls = 0;
  // The file that made the run's first allocation, named while it is loaded.
  std::string firstAllocator;
};

// Loads the library, makes and opens one object, writes the setting
// defaults, runs the random steps and closes the object, counting each phase
// on its own. Only the run is required to be free of allocations.
void runObject(const std::string& path, Outcome& outcome) {
  std::string error;
  std::unique_ptr<kvhost::ModuleLibrary> library = kvhost::ModuleLibrary::load(path, error);
  ASSERT_NE(library, nullptr) << error;
#if defined(_WIN32)
  // The module's C++ runtime is its own: count its C runtime heap calls.
  ASSERT_GT(kvalloc::countModuleHeapCalls(reinterpret_cast<const void*>(library->makeModule())), 0)
      << "no allocation import of " << path << " could be redirected";
#endif
  kvalloc::startCounting();
  std::unique_ptr<kvhost::HostedModule> object = kvhost::HostedModule::make(*library, error);
  outcome.making = kvalloc::stopCounting();
  ASSERT_NE(object, nullptr) << error;
  const std::vector<kvhost::PinDescription>& pins = object->describePins();
  ASSERT_FALSE(pins.empty());
  kvalloc::startCounting();
  object->open();  // one position per description; defaults written
  outcome.opening = kvalloc::stopCounting();

  std::vector<int32_t> settings;
  for (const kvhost::PinDescription& pin : pins)
    if (pin.variable != nullptr) settings.push_back(pin.descriptionIndex);
  const std::vector<Step> steps = randomSteps(20261212, object->pinCount(), settings);
  object->setMidiSink(&outcome.host);

  kvalloc::startCounting();
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::event:
        object->sendEvent(step.record);
        break;
      case Step::process:
        object->process(64);
        ++outcome.processCalls;
        break;
      case Step::setting:
        object->setPinValue(step.description, step.value);
        break;
    }
  }
  outcome.running = kvalloc::stopCounting();
  outcome.firstAllocator = kvalloc::fileHolding(outcome.running.firstCaller);

  kvalloc::startCounting();
  object->close();
  outcome.closing = kvalloc::stopCounting();
}

// Every shipped module, as the build names them.
std::vector<std::string> shippedModules() {
  std::vector<std::string> modules;
  for (std::string_view name : kvhost::splitText(KV_SHIPPED_MODULES, ','))
    modules.emplace_back(name);
  return modules;
}

class AllocationTest : public testing::TestWithParam<std::string> {};

TEST_P(AllocationTest, EventsAndProcessCallsAllocateNothing) {
  Outcome outcome;
  ASSERT_NO_FATAL_FAILURE(
      runObject(std::string(KV_MODULE_DIR) + "/" + GetParam() + KV_LIBRARY_SUFFIX, outcome));
  EXPECT_EQ(outcome.running.allocations, 0u)
      << "the first one was made from " << outcome.firstAllocator;
  EXPECT_EQ(outcome.running.releases, 0u);

  // The run reached the module: it sent messages and went idle on every
  // process call.
  EXPECT_GT(outcome.host.sent, 0u);
  EXPECT_EQ(outcome.host.idleCalls, outcome.processCalls);
  // The object, its pin table and their release are seen: the counter
  // reaches into this library at all.
  EXPECT_GE(outcome.making.allocations, 1u);
  EXPECT_GE(outcome.opening.allocations, 1u);
  EXPECT_GE(outcome.closing.releases, 2u);
}

// The real-time engine, as every adapter plays a module: blocks of input
// bytes (malformed ones among them), settings between blocks, the writing of
// each block's messages, queued and straight (the LV2 plug-ins' way, with
// padded input), and the release of sounding notes allocate nothing.
TEST_P(AllocationTest, EngineBlocksAllocateNothing) {
  std::string error;
  const auto library = kvhost::ModuleLibrary::load(
      std::string(KV_MODULE_DIR) + "/" + GetParam() + KV_LIBRARY_SUFFIX, error);
  ASSERT_NE(library, nullptr) << error;
  const auto object = kvhost::HostedModule::make(*library, error);
  ASSERT_NE(object, nullptr) << error;
  kvhost::RealTimeEngine engine(*object);
  engine.start(48000.0f, 64);
  std::vector<int32_t> settings;
  for (const kvhost::PinDescription& pin : engine.descriptions())
    if (pin.variable != nullptr) settings.push_back(pin.descriptionIndex);

  Random random(7);
  uint64_t written = 0;
  auto write = [&written](size_t, uint32_t, MidiMessage) {
    ++written;
    return true;
  };
  kvhost::RealTimeEngine::Writer writer(write);
  kvalloc::startCounting();
  uint32_t frame = 0;
  for (int block = 0; block < 4000; ++block, frame += 64) {
    const bool straight = block >= 2000;
    if (!settings.empty() && random.below(4) == 0) {
      const int32_t description = settings[random.below(static_cast<uint32_t>(settings.size()))];
      const auto value = static_cast<int32_t>(random.below(130));
      if (random.below(2) == 0)
        engine.setSetting(description, value);
      else
        engine.queueSetting(description, value);
    }
    if (straight)
      engine.beginBlock(frame, 64, writer);
    else
      engine.beginBlock(frame, 64);
    for (uint32_t offset = 0; offset < 64; offset += 1 + random.below(8)) {
      const uint8_t bytes[8] = {
          static_cast<uint8_t>(0x80 + random.below(0x80)), static_cast<uint8_t>(random.below(0x90)),
          static_cast<uint8_t>(random.below(0x90)), static_cast<uint8_t>(random.below(0x100))};
      if (straight)
        engine.inputPadded(offset, bytes, 1 + random.below(4));
      else
        engine.input(offset, bytes, 1 + random.below(4));
    }
    if (straight)
      engine.endBlock(writer);
    else
      engine.endBlock(write);
    if (block % 500 == 499) engine.releaseSounding(63, write);
  }
  const kvalloc::Counts counts = kvalloc::stopCounting();
  EXPECT_EQ(counts.allocations, 0u)
      << "the first one was made from " << kvalloc::fileHolding(counts.firstCaller);
  EXPECT_EQ(counts.releases, 0u);
  EXPECT_GT(written, 0u);
  EXPECT_GT(engine.malformed().total(), 0u);
}

// A library that allocates on every MIDI event is caught, and the allocation
// is traced to it.
TEST(AllocationCounter, CatchesALibraryThatAllocatesPerEvent) {
  Outcome outcome;
  const std::string name = "kvtest_alloc_per_event";
  ASSERT_NO_FATAL_FAILURE(
      runObject(std::string(KV_TEST_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX, outcome));
  EXPECT_GT(outcome.running.allocations, 1000u);
  EXPECT_GT(outcome.running.releases, 1000u);
  EXPECT_NE(outcome.firstAllocator.find(name), std::string::npos) << outcome.firstAllocator;
}

INSTANTIATE_TEST_SUITE_P(Modules, AllocationTest, testing::ValuesIn(shippedModules()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

}  // namespace

// Events and process calls allocate nothing, in any module: each library is
// loaded through the reference host's loader, one object is made and opened
// by a host that itself allocates nothing per call, and then 100,000 random
// events (MIDI of every kind, pin-status changes, deferred calls, unknown
// types), setting changes and process calls run while every heap allocation
// and release is counted.
//
// The reference host's HostedModule is not used for the object: it records
// every call into growing lists, so it allocates on the host's side of the
// window. The host here keeps counters only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "module_library.h"

namespace {

constexpr int eventCount = 100000;
constexpr int processEvery = 16;  // one process call per this many events

// The host's side of one object: what it answers and what it has seen. The
// callback finds it through the descriptor's hostData.
struct HostSide {
  int32_t pinCount = 0;
  uint64_t sent = 0;
  uint64_t idle = 0;
  uint64_t posted = 0;
};

int32_t KV_CALL countingHost(KVModuleDescriptor* descriptor, int32_t opcode, int32_t, int32_t,
                             void*, float) noexcept {
  if (descriptor == nullptr || descriptor->hostData == 0) return 0;
  auto* host = reinterpret_cast<HostSide*>(descriptor->hostData);
  switch (opcode) {
    case hostPinCount:
      return host->pinCount;
    case hostSendMidi:
      ++host->sent;
      return 0;
    case hostIdle:
      ++host->idle;
      return 0;
    case hostPostEvent:
      ++host->posted;
      return 1;
    default:
      return 0;
  }
}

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
  int32_t* variable = nullptr;
  int32_t value = 0;
};

// Random steps for an object with `pinCount` pins and these setting
// variables. MIDI words are of every kind, notes weighted up, with note
// numbers beyond the MIDI range and junk in the top byte now and then.
std::vector<Step> randomSteps(uint32_t seed, int32_t pinCount,
                              const std::vector<int32_t*>& variables) {
  Random random(seed);
  std::vector<Step> steps;
  steps.reserve(eventCount + eventCount / processEvery + eventCount / 10);
  int32_t time = 0;
  for (int events = 0; events < eventCount;) {
    if (events % processEvery == 0 && (steps.empty() || steps.back().kind != Step::process)) {
      steps.push_back({Step::process, {}, nullptr, 0});
      continue;
    }
    const uint32_t roll = random.below(100);
    if (roll < 5 && !variables.empty()) {
      static constexpr int32_t values[] = {1, 2, 1, 2, 0, 3, -1, 36, 60, 72, 127, 128};
      steps.push_back({Step::setting,
                       {},
                       variables[random.below(static_cast<uint32_t>(variables.size()))],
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
    steps.push_back({Step::event, record, nullptr, 0});
    ++events;
  }
  return steps;
}

// The pin descriptions of an object, asked as a host asks: record cleared.
std::vector<KVPinProperties> describePins(KVModuleDescriptor* descriptor) {
  std::vector<KVPinProperties> pins;
  for (int32_t i = 0; i < 1024; ++i) {
    KVPinProperties record{};
    if (descriptor->dispatcher(descriptor, kvDescribePin, i, 0, &record, 0.0f) == 0) break;
    pins.push_back(record);
  }
  return pins;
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
  HostSide& host = outcome.host;
  kvalloc::startCounting();
  KVModuleDescriptor* descriptor = library->makeModule()(0, kvModuleKindProcessing, &countingHost,
                                                         reinterpret_cast<intptr_t>(&host));
  outcome.making = kvalloc::stopCounting();
  ASSERT_NE(descriptor, nullptr);
  host.pinCount = static_cast<int32_t>(describePins(descriptor).size());
  ASSERT_GT(host.pinCount, 0);
  kvalloc::startCounting();
  descriptor->dispatcher(descriptor, kvOpen, 0, 0, nullptr, 0.0f);
  outcome.opening = kvalloc::stopCounting();

  std::vector<int32_t*> variables;
  for (const KVPinProperties& pin : describePins(descriptor)) {
    if (pin.variable == nullptr) continue;
    variables.push_back(static_cast<int32_t*>(pin.variable));
    if (pin.defaultValue != nullptr) *variables.back() = std::atoi(pin.defaultValue);
  }
  const std::vector<Step> steps = randomSteps(20261212, host.pinCount, variables);
  const KVEventEntry event = descriptor->event;
  void* const object = descriptor->object;

  kvalloc::startCounting();
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::event:
        event(object, &step.record);
        break;
      case Step::process:
        // Re-read each time, as a host does after hostProcessFunctionChanged.
        descriptor->process(object, 0, 64);
        ++outcome.processCalls;
        break;
      case Step::setting:
        *step.variable = step.value;
        break;
    }
  }
  outcome.running = kvalloc::stopCounting();
  outcome.firstAllocator = kvalloc::fileHolding(outcome.running.firstCaller);

  kvalloc::startCounting();
  descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f);
  outcome.closing = kvalloc::stopCounting();
}

class AllocationTest : public testing::TestWithParam<const char*> {};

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
  EXPECT_EQ(outcome.host.idle, outcome.processCalls);
  // The object, its pin table and their release are seen: the counter
  // reaches into this library at all.
  EXPECT_GE(outcome.making.allocations, 1u);
  EXPECT_GE(outcome.opening.allocations, 1u);
  EXPECT_GE(outcome.closing.releases, 2u);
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

INSTANTIATE_TEST_SUITE_P(Modules, AllocationTest,
                         testing::Values("rv_Solonote", "rv_Keyrange", "rv_Sixteenway"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace

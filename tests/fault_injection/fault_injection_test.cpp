// Allocation failures injected into the whole life of a module object.
//
// This executable replaces the global allocation functions; a module library
// loaded with dlopen binds its own allocations to them. A life (make, two
// opens, pin-status and MIDI events, process calls, close) is run once per allocation it
// makes, failing exactly that allocation: a failed make gives null, a failed
// open leaves the object without a pin table so that it sends nothing, no
// allocation outlives the object and nothing is thrown.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include "boundary.h"

namespace {

// The allocator's state. While `armed`, allocations are counted, the one
// numbered `failAt` fails, and the live ones are remembered so that a leak
// shows at once. Nothing here allocates.
struct AllocationControl {
  bool armed = false;
  long counted = 0;
  long failAt = 0;  // 0: none fails
  bool failed = false;
  long throwingCalls = 0;
  std::array<void*, 64> live{};
  size_t liveCount = 0;
};

AllocationControl control;

void* allocate(std::size_t size, bool nothrow) noexcept {
  if (!control.armed) return std::malloc(size == 0 ? 1 : size);
  ++control.counted;
  if (!nothrow) ++control.throwingCalls;
  if (control.counted == control.failAt) {
    control.failed = true;
    return nullptr;
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr && control.liveCount < control.live.size()) {
    control.live[control.liveCount++] = memory;
  }
  return memory;
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  for (size_t i = 0; i < control.liveCount; ++i) {
    if (control.live[i] == memory) {
      control.live[i] = control.live[--control.liveCount];
      break;
    }
  }
  std::free(memory);
}

void* allocateOrThrow(std::size_t size) {
  void* memory = allocate(size, false);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }

namespace {

// What the host saw during one life. Filled inside armed stretches, so it
// holds plain counters only.
struct HostLog {
  int32_t pinCount = 0;
  int sends = 0;
  int badSends = 0;  // through a pin outside the described table
};

HostLog hostLog;

int32_t KV_CALL hostCallback(KVModuleDescriptor*, int32_t opcode, int32_t index, int32_t, void*,
                             float) noexcept {
  switch (opcode) {
    case hostPinCount:
      return hostLog.pinCount;
    case hostSendMidi:
      ++hostLog.sends;
      if (index < 0 || index >= hostLog.pinCount) ++hostLog.badSends;
      return 0;
    default:
      return 0;
  }
}

struct ModuleCase {
  const char* library;
  int32_t pinCount;     // the module's described pins
  MidiMessage trigger;  // a message that makes it send after a good open
  MidiMessage release;  // its counterpart, so a life ends quiet
};

// Note 60 with velocity 100 on MIDI channel 1 (channel 6 for the channel
// split), and its note-off.
const ModuleCase kModules[] = {
    {"rv_Solonote", 3, 0x00643C90u, 0x00003C80u},
    {"rv_Keyrange", 10, 0x00643C90u, 0x00003C80u},
    {"rv_Sixteenway", 18, 0x00643C95u, 0x00003C85u},
};

// Names the case in test output.
void PrintTo(const ModuleCase& module, std::ostream* out) { *out << module.library; }

class Library {
 public:
  explicit Library(const std::string& name) {
    const std::string path = std::string(KV_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    makeModule = reinterpret_cast<KVMakeModuleFunction>(dlsym(handle, "makeModule"));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* handle = nullptr;
  KVMakeModuleFunction makeModule = nullptr;
};

// How one life went, with allocation number `failAt` failing (0: none).
struct Life {
  long allocations = 0;   // allocations the life asked for
  bool injected = false;  // the failing allocation was reached
  bool made = false;      // makeModule gave an object
  long failedIn = -1;     // step that met the failure: 0 make, 1 first open, 2 second open
  int sendsAfterOpen[2] = {0, 0};
  int badSends = 0;
  long throwingCalls = 0;
  size_t leaked = 0;
};

void deliver(KVModuleDescriptor* d, int32_t timestamp, MidiMessage message) {
  const KVEvent event{timestamp, kvEventMidi, static_cast<int32_t>(message), 0, 0, 0};
  d->event(d->object, &event);
}

Life runLife(const Library& library, const ModuleCase& module, long failAt) {
  Life life;
  hostLog = HostLog{};
  hostLog.pinCount = module.pinCount;
  control.counted = 0;
  control.failAt = failAt;
  control.failed = false;
  control.throwingCalls = 0;
  control.liveCount = 0;
  control.armed = true;

  KVModuleDescriptor* d = library.makeModule(0, kvModuleKindProcessing, &hostCallback, 0);
  if (control.failed) life.failedIn = 0;
  if (d != nullptr) {
    life.made = true;
    for (int open = 0; open < 2; ++open) {
      const bool failedBefore = control.failed;
      d->dispatcher(d, kvOpen, 0, 0, nullptr, 0.0f);
      if (control.failed && !failedBefore) life.failedIn = 1 + open;
      const int sendsBefore = hostLog.sends;
      for (int32_t pin = 0; pin < module.pinCount; ++pin) {
        const KVEvent status{50, kvEventPinStatus, 1, 0, pin, 0};
        d->event(d->object, &status);
      }
      deliver(d, 100, module.trigger);
      d->process(d->object, 0, 64);
      deliver(d, 200, module.release);
      life.sendsAfterOpen[open] = hostLog.sends - sendsBefore;
    }
    d->dispatcher(d, kvClose, 0, 0, nullptr, 0.0f);
  }

  control.armed = false;
  life.allocations = control.counted;
  life.injected = control.failed;
  life.badSends = hostLog.badSends;
  life.throwingCalls = control.throwingCalls;
  life.leaked = control.liveCount;
  return life;
}

class FaultInjection : public testing::TestWithParam<ModuleCase> {};

TEST_P(FaultInjection, EveryFailedAllocationIsSurvived) {
  const ModuleCase& module = GetParam();
  Library library(module.library);
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ASSERT_NE(library.makeModule, nullptr);

  // Without a failure: the life works, and its allocations reach this
  // executable's allocator (otherwise nothing below would be injected).
  const Life clean = runLife(library, module, 0);
  ASSERT_TRUE(clean.made);
  ASSERT_GE(clean.allocations, 3) << "the object and two pin tables should be allocated here";
  EXPECT_GT(clean.sendsAfterOpen[0], 0);
  EXPECT_GT(clean.sendsAfterOpen[1], 0);
  EXPECT_EQ(clean.leaked, 0u);

  for (long n = 1; n <= clean.allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.allocations) +
                 " fails");
    Life life;
    try {
      life = runLife(library, module, n);
    } catch (...) {
      control.armed = false;
      FAIL() << "an exception left the module";
    }
    ASSERT_TRUE(life.injected);
    EXPECT_EQ(life.throwingCalls, 0) << "the module must allocate with std::nothrow";
    EXPECT_EQ(life.leaked, 0u);
    EXPECT_EQ(life.badSends, 0);
    if (life.failedIn == 0) {
      EXPECT_FALSE(life.made) << "makeModule must return null when its allocation fails";
      continue;
    }
    ASSERT_TRUE(life.made);
    ASSERT_TRUE(life.failedIn == 1 || life.failedIn == 2) << "failed in step " << life.failedIn;
    // An open whose table could not be had leaves a module that sends nothing;
    // an open that succeeded works again, whatever happened before it.
    const int failedOpen = static_cast<int>(life.failedIn) - 1;
    EXPECT_EQ(life.sendsAfterOpen[failedOpen], 0);
    if (failedOpen == 0) {
      EXPECT_GT(life.sendsAfterOpen[1], 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, FaultInjection, testing::ValuesIn(kModules),
                         [](const testing::TestParamInfo<ModuleCase>& param) {
                           return std::string(param.param.library);
                         });

}  // namespace

// Checks of one module object through its dispatcher, event entry and
// process entry: descriptions, opcodes it must ignore, the process-function
// record, what open asks of the host, and events it must ignore.
#include <climits>
#include <cstring>
#include <string>

#include "boundary_rules.h"
#include "check.h"

namespace kvhost::validate {
namespace {

bool checkDescriptions(CheckContext& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  const std::vector<PinDescription>& pins = object->describePins();
  if (const std::string problem = descriptionsProblem(pins); !problem.empty())
    return c.fail(problem);
  // The refusal past the last description, and of any other index, leaves the record alone.
  const auto count = static_cast<int32_t>(pins.size());
  // From the first index past the last description out to the extremes; each must be refused, and
  // the 0x5A-filled record lets refusedDescriptionProblem see any field written anyway.
  for (int32_t index : {count, count + 1, -1, 65536, INT32_MIN, INT32_MAX}) {
    KVPinProperties before;
    std::memset(&before, 0x5A, sizeof before);
    KVPinProperties after = before;
    const int32_t result = object->dispatch(kvDescribePin, index, 0, &after);
    if (const std::string problem = refusedDescriptionProblem(index, result, before, after);
        !problem.empty())
      return c.fail(problem + " (the last description is " + std::to_string(count - 1) + ")");
  }
  // Asking again gives the same description.
  for (const PinDescription& pin : pins) {
    // Only the name text and data type are compared with the list describePins gave; a null name
    // fails instead of being compared.
    KVPinProperties record{};
    if (object->dispatch(kvDescribePin, pin.descriptionIndex, 0, &record) != 1 ||
        record.name == nullptr || pin.name != record.name || record.dataType != pin.dataType)
      return c.fail("description " + std::to_string(pin.descriptionIndex) +
                    " changed when asked again");
  }
  return true;
}

bool checkInertOpcodes(CheckContext& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  // Phase 0 runs before open and phase 1 after it, on the same object, so each opcode is tried in
  // both states.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) object->open();
    // Twelve opcodes without a meaning, including negative and extreme values; each call passes
    // index 1, value 1, a null pointer and 0.5.
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, -1, 15, 100, INT32_MIN, INT32_MAX}) {
      // The descriptor is copied byte for byte and compared with memcmp afterwards, and host calls
      // are cleared so only the calls this opcode makes are counted.
      const KVModuleDescriptor before = *object->descriptor();
      object->clearHostCalls();
      const size_t sent = object->sent().size();
      const int32_t result = object->dispatch(opcode, 1, 1, nullptr, 0.5f);
      const std::string call =
          "opcode " + std::to_string(opcode) + (phase ? " after open" : " before open");
      if (result != 0) return c.fail(call + " returned " + std::to_string(result));
      if (!object->hostCalls().empty())
        return c.fail(call + " called the host (opcode " +
                      std::to_string(object->hostCalls().front().opcode) + ")");
      if (object->sent().size() != sent) return c.fail(call + " sent a message");
      if (std::memcmp(&before, object->descriptor(), sizeof before) != 0)
        return c.fail(call + " changed the descriptor");
    }
  }
  return true;
}

bool checkOpcode13(CheckContext& c) {
  if (!c.load()) return false;
  HostedModule* a = c.make();
  // b is made only when a was, so one null check covers both.
  HostedModule* b = a ? c.make() : nullptr;
  if (!b) return false;
  auto ask = [&](HostedModule* object, const char* which) -> KVProcessFunctionInfo* {
    KVProcessFunctionInfo* full = nullptr;
    const int32_t result = object->dispatch(kvProcessFunctionInfo, 0, 0, &full);
    KVProcessFunctionInfo* info = nullptr;
#if KV_32BIT
    if (full != nullptr) {
      c.fail(std::string("opcode 13 for object ") + which + " wrote through its pointer");
      return nullptr;
    }
    info = reinterpret_cast<KVProcessFunctionInfo*>(static_cast<intptr_t>(result));
#else
    info = full;
    if (static_cast<int32_t>(reinterpret_cast<intptr_t>(full)) != result) {
      c.fail(std::string("opcode 13 for object ") + which +
             " returned other than the low 32 bits of the address it stored");
      return nullptr;
    }
#endif
    if (const std::string problem = processFunctionInfoProblem(info, *object->descriptor());
        !problem.empty()) {
      c.fail(problem + " (object " + which + ")");
      return nullptr;
    }
    return info;
  };
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      a->open();
      b->open();
    }
    KVProcessFunctionInfo* first = ask(a, "a");
    if (!first) return false;
    // Read before b asks: both objects must get one shared record, yet its function field must
    // change for b, so the record is rewritten per request.
    const KVProcessFunction* functionOfA = first->function;
    KVProcessFunctionInfo* second = ask(b, "b");
    if (!second) return false;
    if (second != first) return c.fail("opcode 13 gave two objects two different records");
    if (second->function == functionOfA)
      return c.fail("opcode 13 for a second object still names the first object's function");
  }
  return true;
}

bool checkOpenCalls(CheckContext& c) {
  if (!c.load()) return false;
  // Runs twice, with the default pin count and then with 0, on a fresh object each time.
  for (std::optional<int32_t> count : {std::optional<int32_t>{}, std::optional<int32_t>{0}}) {
    HostedModule* object = c.make();
    if (!object) return false;
    // Pins are described before host calls are cleared, so only the calls made during open are
    // checked.
    object->describePins();
    object->clearHostCalls();
    object->open(count);
    const std::vector<HostCall>& calls = object->hostCalls();
    const std::string when = count ? " (pin count 0)" : "";
    if (calls.empty() || calls.front().opcode != hostPinCount)
      return c.fail("open did not ask hostPinCount (14) first" + when);
    // Counts table positions of audio pins that are duplicates or have no variable; open must ask
    // hostAudioBuffer exactly that many times.
    int32_t audioPins = 0;
    for (const TablePosition& position : object->table()) {
      if (position.descriptionIndex < 0) continue;
      const PinDescription& pin =
          object->describePins()[static_cast<size_t>(position.descriptionIndex)];
      if (pin.dataType == kvAudio && (position.duplicate || pin.variable == nullptr)) ++audioPins;
    }
    // After the first call, hostAudioBuffer may appear anywhere and hostProcessFunctionChanged
    // only as the last call; any other opcode fails at its position.
    for (size_t i = 1; i < calls.size(); ++i) {
      const int32_t opcode = calls[i].opcode;
      const bool last = i + 1 == calls.size();
      if (opcode == hostProcessFunctionChanged && last) continue;
      if (opcode == hostAudioBuffer) continue;
      return c.fail("open called the host with opcode " + std::to_string(opcode) + " as call " +
                    std::to_string(i + 1) + " of " + std::to_string(calls.size()) + when);
    }
    if (object->countHostCalls(hostPinCount) != 1)
      return c.fail("open asked hostPinCount more than once" + when);
    // For example, two such audio positions allow exactly four calls: hostPinCount, two
    // hostAudioBuffer calls and hostProcessFunctionChanged.
    if (object->countHostCalls(hostAudioBuffer) != audioPins) {
      return c.fail("open asked hostAudioBuffer " +
                    std::to_string(object->countHostCalls(hostAudioBuffer)) + " times for " +
                    std::to_string(audioPins) + " audio pins" + when);
    }
    if (calls.back().opcode != hostProcessFunctionChanged)
      return c.fail("open did not end with hostProcessFunctionChanged (22)" + when);
  }
  return true;
}

bool checkProcessEntry(CheckContext& c) {
  if (!c.load()) return false;
  HostedModule* object = c.make();
  if (!object) return false;
  object->clearHostCalls();
  // Before open, one 64-frame call must make no host call; after open, each frame count, 0 and -1
  // included, must give exactly one hostIdle with zero index, value and pointer.
  object->process(64);
  if (!object->hostCalls().empty())
    return c.fail("the process entry before open called the host (opcode " +
                  std::to_string(object->hostCalls().front().opcode) + ")");
  object->open();
  for (int32_t frames : {0, 1, 64, 1024, 4096, -1}) {
    object->clearHostCalls();
    object->process(frames);
    const std::vector<HostCall>& calls = object->hostCalls();
    if (calls.size() != 1 || calls[0].opcode != hostIdle || calls[0].index != 0 ||
        calls[0].value != 0 || calls[0].pointer != 0)
      return c.fail("a process call with " + std::to_string(frames) +
                    " frames did not send exactly one hostIdle (10)");
  }
  // Messages are checked once, over all the process calls above together.
  if (!object->sent().empty()) return c.fail("the process entry sent a message");
  return true;
}

bool checkIgnoredEvents(CheckContext& c) {
  if (!c.load()) return false;
  HostedModule* object = c.makeOpen();
  if (!object) return false;
  std::vector<KVEvent> events;
  // Event types other than 2, the MIDI type, with the same MIDI-like payload, followed by deferred
  // calls whose handle values include negative and extreme ones.
  for (int32_t type : {1, 3, 4, 5, 20, 22, 99, -1, INT32_MAX})
    events.push_back({10, type, 0x00643C90, 7, 1, 0});
  for (int32_t target : {0, 9, 100, -1, INT32_MIN})
    events.push_back({10, kvEventDeferredCall, 0, 0, target, 0});
  for (const KVEvent& event : events) {
    const KVModuleDescriptor before = *object->descriptor();
    object->clearHostCalls();
    // Only host calls and the descriptor bytes are compared here; messages the object sends are
    // not checked.
    object->sendEvent(event);
    const std::string which =
        "event type " + std::to_string(event.type) +
        (event.type == kvEventDeferredCall ? " with unknown handle " + std::to_string(event.target)
                                           : "");
    if (!object->hostCalls().empty())
      return c.fail(which + " called the host (opcode " +
                    std::to_string(object->hostCalls().front().opcode) + ")");
    if (std::memcmp(&before, object->descriptor(), sizeof before) != 0)
      return c.fail(which + " changed the descriptor");
  }
  return true;
}

}  // namespace

// Listed in run order; runCheckChild matches these names against --run-check, so renaming one
// changes the child's command line.
std::vector<Check> objectChecks() {
  return {
      {"descriptions",
       "Pin descriptions are complete and readable, refusals leave the record alone, and asking "
       "again gives the same",
       checkDescriptions},
      {"inert-opcodes",
       "Opcodes without a meaning answer 0 and neither call the host nor change the descriptor",
       checkInertOpcodes},
      {"opcode-13",
       "Opcode 13 gives the library's process-function record naming the object's process "
       "routine",
       checkOpcode13},
      {"open-calls",
       "open asks hostPinCount once, audio buffers only, and ends with "
       "hostProcessFunctionChanged",
       checkOpenCalls},
      {"process-entry", "The process entry sends one hostIdle per call after open and nothing else",
       checkProcessEntry},
      {"ignored-events", "Unknown event types and deferred calls with unknown handles are ignored",
       checkIgnoredEvents},
  };
}

}  // namespace kvhost::validate

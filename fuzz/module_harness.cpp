/*
 * Plays the host to one module type under a libFuzzer input and aborts with a message on the first
 * broken rule. runModuleFuzz reads operation bytes, picks one of four HostObject slots, and makes,
 * opens, describes, dispatches, delivers events, processes, writes settings or closes.
 * hostCallback finds the slot through descriptor->hostData and accepts each request only in the
 * right Phase. messageSent checks every outgoing message against the pin table expected after
 * open, the module's ModuleFuzzRules, and, under mode 1 or 2 of the rules' mode pin, that at most
 * one note number sounds. Slots still open at the end are closed, so each input starts with free
 * slots.
 */
#include "module_harness.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundary_rules.h"
#include "entry_points.h"
#include "midi.h"
#include "pin_description.h"
#include "pin_table.h"

namespace {

// Never returns, so callers such as hostCallback's default case need no return after it.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("host invariant broken: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::abort();
}

// How many objects one input may hold at once.
constexpr size_t kSlots = 4;
// Operations per input, so that a long input cannot turn into a hang.
constexpr int kMaxOperations = 4096;

// Marks which module call is running, so host requests and sends outside the right call fail;
// every helper sets it back to idle afterwards.
enum class Phase { idle, opening, midi, process };

// Everything the host knows about one module object.
struct HostObject {
  // Every operation except make and properties skips a slot whose descriptor is null.
  KVModuleDescriptor* descriptor = nullptr;  // null while the slot is free
  bool hasCallback = false;
  std::vector<KVPinProperties> descriptions;  // as description requests gave them
  // Found by pin name at make; stays null when the rules name no mode pin.
  int32_t* modeVariable = nullptr;            // activeRules->monophonicModePin's variable

  Phase phase = Phase::idle;
  // openObject sets the answer and resets the counter; with a callback, open must ask exactly
  // once.
  int32_t pinCountAnswer = 0;  // what hostPinCount answers during the next open
  int32_t pinCountAsked = 0;
  // Its size is the table count, which messageSent uses for both the range check and the direction
  // check.
  std::vector<uint8_t> outputAt;  // per table position: 1 for an output pin
  // The base for the delay check on every send made during that delivery.
  int32_t incoming = 0;           // timestamp of the MIDI event being delivered

  // Note numbers sounding downstream, counted per note number whatever the
  // channel: note-ons sent minus note-offs sent. Counting starts at open and
  // goes on across changes of the mode (the sounding note passes to the new
  // priority); it stops until the next open once a note number above 127 has
  // been fed.
  bool tracking = false;
  // Re-read from modeVariable at each delivered MIDI event; only modes 1 and 2 are held to a
  // single sounding note.
  int32_t trackedMode = 0;
  // A count can drop below zero after a note-off with no note-on; only positive counts are taken
  // as sounding.
  std::array<int32_t, 256> sounding{};
};

// The rules of the module this target fuzzes (runModuleFuzz sets them).
const ModuleFuzzRules* activeRules = nullptr;
// KV_FUZZ_TRACE=1 prints what the host does and receives, to read a finding.
const bool tracing = std::getenv("KV_FUZZ_TRACE") != nullptr;
// Global, so a slot lasts across calls; runModuleFuzz closes every slot before returning.
std::array<HostObject, kSlots> slots;

// The pin table a host expects after an open that was answered `count` pins
// (the reference host's layout rule): which positions are bound to an output
// description or a copy of one.
void expectTable(HostObject& object, int32_t count) {
  // Descriptions are converted in their order, so each PinDescription's index matches its record's
  // position.
  std::vector<kvhost::PinDescription> pins;
  for (const KVPinProperties& record : object.descriptions)
    pins.push_back(kvhost::toPinDescription(static_cast<int32_t>(pins.size()), record));
  const std::vector<kvhost::TablePosition> table = kvhost::layoutPinTable(pins, count);
  object.outputAt.assign(table.size(), 0);
  for (size_t position = 0; position < table.size(); ++position) {
    const int32_t description = table[position].descriptionIndex;
    // A negative descriptionIndex marks a position bound to no description, which is never treated
    // as an output.
    if (description >= 0 && pins[static_cast<size_t>(description)].direction == kvPinOutput) {
      object.outputAt[position] = 1;
    }
  }
}

int32_t tableCount(const HostObject& object) {
  return static_cast<int32_t>(object.outputAt.size());
}

void messageSent(HostObject& object, int32_t pin, MidiMessage message, int32_t timestamp) {
  if (tracing)
    std::fprintf(stderr, "  sent pin %d message 0x%08x at %d\n", pin, message, timestamp);
  // Sends are accepted only while a MIDI event is being delivered, never during open, process or
  // other event types.
  if (object.phase != Phase::midi) fail("message 0x%08x sent outside a MIDI event", message);
  if (pin < 0 || pin >= tableCount(object)) {
    fail("message 0x%08x sent through pin %d, outside the table of %d", message, pin,
         tableCount(object));
  }
  if (object.outputAt[static_cast<size_t>(pin)] == 0) {
    fail("message 0x%08x sent through pin %d, which is not an output", message, pin);
  }
  const SendDelay delay = activeRules->sendDelay(message);
  // The unsigned difference survives clock wrap: an event at 2147483647 and a send at -2147483648
  // give 1; a send one unit before its event gives 4294967295, which fails unless latest allows
  // it.
  const uint32_t after = static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(object.incoming);
  if (after < delay.earliest || after > delay.latest) {
    fail("message 0x%08x sent at %d for an event at %d (expected %u to %u units later)", message,
         timestamp, object.incoming, delay.earliest, delay.latest);
  }
  if (activeRules->checkMessage != nullptr) {
    if (const char* broken = activeRules->checkMessage(message)) {
      fail("message 0x%08x: %s", message, broken);
    }
  }
  // Tracking stops at open without a mode variable, or once a note number above 127 arrives.
  if (!object.tracking) return;
  const uint32_t type = kvmidi::typeOf(message);
  const uint32_t note = kvmidi::data1Of(message);
  if (type == kvmidi::noteOn) ++object.sounding[note];
  if (type == kvmidi::noteOff) --object.sounding[note];
  // Counting goes on under every mode, so a switch to mode 1 or 2 inherits the notes already
  // sounding.
  if (object.trackedMode != 1 && object.trackedMode != 2) return;
  int sounding = 0;
  for (int32_t count : object.sounding) sounding += count > 0 ? 1 : 0;
  if (sounding > 1) {
    fail("%d note numbers sound at once under mode %d (last sent 0x%08x)", sounding,
         object.trackedMode, message);
  }
}

// hostData holds the slot address given to makeModule, and the descriptor check rejects calls
// through any object other than the one the slot holds.
int32_t KV_CALL hostCallback(KVModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                             int32_t value, void* pointer, float) noexcept {
  if (descriptor == nullptr) fail("host called without a descriptor");
  auto* object = reinterpret_cast<HostObject*>(descriptor->hostData);
  if (object == nullptr || object->descriptor != descriptor) {
    fail("host called with a descriptor it does not know");
  }
  switch (opcode) {
    // Each ask is counted, so openObject can demand exactly one.
    case hostPinCount:
      if (object->phase != Phase::opening) fail("hostPinCount outside open");
      ++object->pinCountAsked;
      return object->pinCountAnswer;
    case hostSendMidi:
      messageSent(*object, index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer));
      return 0;
    // Answers 0 as the buffer, and only while open runs.
    case hostAudioBuffer:
      if (object->phase != Phase::opening) fail("hostAudioBuffer outside open");
      return 0;
    case hostIdle:
      if (object->phase != Phase::process) fail("hostIdle outside a process call");
      return 0;
    case hostPostEvent:
      if (pointer == nullptr) fail("hostPostEvent without an event");
      return 0;
    case hostProcessFunctionChanged:
      // After the module reports a change, its process routine must still be callable.
      if (descriptor->process == nullptr) fail("process routine changed to null");
      return 0;
    default:
      fail("unknown host opcode %d", opcode);
  }
}

// Fails with the rule's own text when `problem` names a broken rule.
void require(const std::string& problem) {
  if (!problem.empty()) fail("%s", problem.c_str());
}

// The dispatcher always receives the descriptor it belongs to.
int32_t dispatch(HostObject& object, int32_t opcode, int32_t index = 0, int32_t value = 0,
                 void* pointer = nullptr, float opt = 0.0f) {
  KVModuleDescriptor* d = object.descriptor;
  return d->dispatcher(d, opcode, index, value, pointer, opt);
}

// Only index 0 and kind processing must give an object; every other pair must give null and leaves
// the slot free.
void makeObject(HostObject& object, int32_t index, int32_t kind, bool withCallback) {
  KVModuleDescriptor* d = makeModule(index, kind, withCallback ? &hostCallback : nullptr,
                                     reinterpret_cast<intptr_t>(&object));
  if (index != 0 || kind != kvModuleKindProcessing) {
    if (d != nullptr) fail("makeModule(%d, %d) made an object", index, kind);
    return;
  }
  if (d == nullptr) fail("makeModule(0, 1) failed");
  if (tracing) std::fprintf(stderr, "made object %p\n", static_cast<void*>(d));
  // Checked before the slot is reset, with the same host data makeModule was given.
  require(kvhost::descriptorProblem(*d, reinterpret_cast<intptr_t>(&object)));
  object = HostObject{};
  object.descriptor = d;
  object.hasCallback = withCallback;
  // These first answers become the reference for every later description and setting.
  object.descriptions = kvhost::askPinDescriptions(d);
  KVPinProperties none{};
  const KVPinProperties cleared{};
  // Index -1 must be refused and must leave the cleared record as it was.
  const int32_t refused = dispatch(object, kvDescribePin, -1, 0, &none);
  require(kvhost::refusedDescriptionProblem(-1, refused, cleared, none));
  if (activeRules->monophonicModePin == nullptr) return;
  for (const KVPinProperties& p : object.descriptions) {
    // Names are compared as text; if several descriptions share the name, the last one wins.
    if (p.name != nullptr && std::strcmp(p.name, activeRules->monophonicModePin) == 0) {
      object.modeVariable = static_cast<int32_t*>(p.variable);
    }
  }
  if (object.modeVariable == nullptr)
    fail("no variable for pin %s", activeRules->monophonicModePin);
}

void openObject(HostObject& object, int32_t pinCount, int32_t index, int32_t value, void* pointer,
                float opt) {
  if (tracing) std::fprintf(stderr, "open with %d pins\n", pinCount);
  // The answer is stored before open, because the module asks for it through hostCallback during
  // the dispatch.
  object.pinCountAnswer = pinCount;
  object.pinCountAsked = 0;
  object.phase = Phase::opening;
  const int32_t result = dispatch(object, kvOpen, index, value, pointer, opt);
  object.phase = Phase::idle;
  if (result != 0) fail("open answered %d", result);
  if (object.hasCallback && object.pinCountAsked != 1) {
    fail("open asked for the pin count %d times", object.pinCountAsked);
  }
  // Without a callback the module cannot ask, so the expected table is the one for a count of 0.
  expectTable(object, object.hasCallback ? pinCount : 0);
  // Each open restarts note tracking from the mode variable's current value with every count
  // cleared.
  object.tracking = object.modeVariable != nullptr;
  object.trackedMode = object.tracking ? *object.modeVariable : 0;
  object.sounding.fill(0);
}

void closeObject(HostObject& object, int32_t index, int32_t value, void* pointer, float opt) {
  if (tracing) std::fprintf(stderr, "close\n");
  const int32_t result = dispatch(object, kvClose, index, value, pointer, opt);
  // close must answer 1; the slot then becomes free, so later operations on it skip until a new
  // make.
  if (result != 1) fail("close answered %d", result);
  object = HostObject{};
}

void deliver(HostObject& object, const KVEvent& event) {
  KVModuleDescriptor* d = object.descriptor;
  // Other event types leave the phase idle, so any message sent while they are handled fails.
  if (event.type == kvEventMidi) {
    object.incoming = event.timestamp;
    object.phase = Phase::midi;
    if (object.tracking) {
      object.trackedMode = *object.modeVariable;
      const auto message = static_cast<uint32_t>(event.data);
      const uint32_t type = message & 0xF0;
      // For a note-on or note-off with data1 above 127, tracking stops until the next open.
      if ((type == 0x80 || type == 0x90) && ((message >> 8) & 0xFF) > 127) object.tracking = false;
    }
  }
  if (tracing) {
    std::fprintf(stderr, "event type %d data 0x%08x at %d target %d\n", event.type,
                 static_cast<uint32_t>(event.data), event.timestamp, event.target);
  }
  // The module gets a copy, so a change it makes to the event shows up in the byte comparison
  // below.
  const KVEvent copy = event;
  d->event(d->object, &copy);
  object.phase = Phase::idle;
  if (std::memcmp(&copy, &event, sizeof event) != 0) fail("event entry changed the event");
}

// A pin count as a host might answer: none, negative, around the described
// count, a few, or (less often, since a table that large costs time) around
// the framework's limit or anything up to beyond it.
int32_t choosePinCount(FuzzedDataProvider& input, const HostObject& object) {
  // Out of 16 choices: 1 gives -5 to 0, 4 give the described count, 1 each give one fewer or one
  // more, 6 give 1 to 40, 1 goes near kvMaxPinCount, 1 spans -5 to 70000, and 1 gives 0.
  const auto described = static_cast<int32_t>(object.descriptions.size());
  const int choice = input.ConsumeIntegralInRange<int>(0, 15);
  if (choice == 0) return input.ConsumeIntegralInRange<int32_t>(-5, 0);
  if (choice == 1) return described - 1;
  if (choice <= 5) return described;
  if (choice == 6) return described + 1;
  if (choice <= 12) return input.ConsumeIntegralInRange<int32_t>(1, 40);
  if (choice == 13) return kvMaxPinCount + input.ConsumeIntegralInRange<int32_t>(-1, 1);
  if (choice == 14) return input.ConsumeIntegralInRange<int32_t>(-5, 70000);
  return 0;
}

// A small number near the interesting range most of the time, any other value
// otherwise.
int32_t chooseIndex(FuzzedDataProvider& input, int32_t high) {
  // Half the time from -3 to high + 3, so both edges and a few values past them come up often.
  if (input.ConsumeBool()) return input.ConsumeIntegralInRange<int32_t>(-3, high + 3);
  return input.ConsumeIntegral<int32_t>();
}

float chooseFloat(FuzzedDataProvider& input) {
  // Raw bits, so NaN, infinities and subnormals all occur.
  const auto bits = input.ConsumeIntegral<uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void propertiesOperation(FuzzedDataProvider& input) {
  const int32_t index = chooseIndex(input, 1);
  KVModuleProperties record;
  // The record is pre-filled with one fuzzed byte so that propertiesProblem can tell written
  // fields from untouched ones.
  std::memset(&record, input.ConsumeIntegral<uint8_t>(), sizeof record);
  const KVModuleProperties before = record;
  const int32_t result = getModuleProperties(index, &record);
  require(kvhost::propertiesProblem(index, result, before, record));
}

void describeOperation(FuzzedDataProvider& input, HostObject& object) {
  const auto described = static_cast<int32_t>(object.descriptions.size());
  const int32_t index = chooseIndex(input, described);
  KVPinProperties record;
  std::memset(&record, input.ConsumeIntegral<uint8_t>(), sizeof record);
  const KVPinProperties before = record;
  const int32_t result = dispatch(object, kvDescribePin, index, 0, &record);
  // An index inside the descriptions must be accepted; any refusal must leave the pre-filled
  // record unchanged.
  if (result == 0 || index < 0 || index >= described) {
    if (index >= 0 && index < described) fail("description %d refused", index);
    require(kvhost::refusedDescriptionProblem(index, result, before, record));
    return;
  }
  if (result != 1) fail("description %d answered %d", index, result);
  const KVPinProperties& known = object.descriptions[static_cast<size_t>(index)];
  // name is compared as a pointer: the answer must give the same text address as the first answer.
  if (record.name != known.name || record.direction != known.direction ||
      record.dataType != known.dataType) {
    fail("description %d differs on a pre-filled record", index);
  }
}

void dispatcherOperation(FuzzedDataProvider& input, HostObject& object) {
  int32_t opcode;
  // Three times in four the opcode falls in -1 to 15, where the known opcodes are; otherwise it is
  // any 32-bit value.
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      opcode = input.ConsumeIntegral<int32_t>();
      break;
    default:
      opcode = input.ConsumeIntegralInRange<int32_t>(-1, 15);
      break;
  }
  const auto index = input.ConsumeIntegral<int32_t>();
  const auto value = input.ConsumeIntegral<int32_t>();
  const float opt = chooseFloat(input);
  const bool withPointer = input.ConsumeBool();
  alignas(8) unsigned char scratch[64] = {};
  void* pointer = withPointer ? scratch : nullptr;

  // open and close go through their helpers so that their answers and the slot state are checked
  // and updated.
  if (opcode == kvOpen) {
    openObject(object, choosePinCount(input, object), index, value, pointer, opt);
  } else if (opcode == kvClose) {
    closeObject(object, index, value, pointer, opt);
  } else if (opcode == kvDescribePin) {
    KVPinProperties record{};
    const int32_t result =
        dispatch(object, opcode, index, value, withPointer ? &record : nullptr, opt);
    const bool known = index >= 0 && index < static_cast<int32_t>(object.descriptions.size());
    // Without a record every description must be refused; with one, exactly the known indices
    // answer 1.
    if (result != ((withPointer && known) ? 1 : 0))
      fail("description %d answered %d", index, result);
  } else if (opcode == kvProcessFunctionInfo) {
    KVProcessFunctionInfo* info = nullptr;
    const int32_t result =
        dispatch(object, opcode, index, value, withPointer ? &info : nullptr, opt);
    // With a pointer on a 64-bit build, the module must write the record's address into it and
    // return that address's low 32 bits.
    if (!KV_32BIT && withPointer) {
      if (info == nullptr || static_cast<int32_t>(reinterpret_cast<intptr_t>(info)) != result) {
        fail("opcode 13 did not give the record's address");
      }
      require(kvhost::processFunctionInfoProblem(info, *object.descriptor));
    }
  } else {
    // Every other opcode, known or not, must answer 0.
    const int32_t result = dispatch(object, opcode, index, value, pointer, opt);
    if (result != 0) fail("opcode %d answered %d", opcode, result);
  }
}

void eventOperation(FuzzedDataProvider& input, HostObject& object) {
  KVEvent event{};
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      event.type = kvEventPinStatus;
      break;
    case 1:
      event.type = kvEventMidi;
      break;
    case 2:
      event.type = kvEventDeferredCall;
      break;
    default:
      event.type = input.ConsumeIntegral<int32_t>();
      break;
  }
  event.timestamp = input.ConsumeIntegral<int32_t>();
  event.data = input.ConsumeIntegral<int32_t>();
  event.extra = input.ConsumeIntegral<int32_t>();
  // Targets fall near the description count, past it and below zero, so bad targets reach the
  // module too.
  event.target = chooseIndex(input, static_cast<int32_t>(object.descriptions.size()));
  event.reserved = input.ConsumeIntegral<int32_t>();
  deliver(object, event);
}

// A MIDI event shaped like a note message most of the time, on a running
// clock that may wrap.
void midiOperation(FuzzedDataProvider& input, HostObject& object, uint32_t& clock) {
  const auto shape = input.ConsumeIntegral<uint8_t>();
  // Bit 0 chooses note-on or note-off and bits 4-7 the channel; bits 1 and 2 both set replace the
  // status with any byte, bit 3 set keeps notes above 127, and bit 2 alone adds a fuzzed top byte.
  // Shape 0x35 gives status 0x93, a note below 128 and a fuzzed top byte.
  uint32_t status = ((shape & 1) != 0 ? 0x90u : 0x80u) | ((shape >> 4) & 0x0Fu);
  if ((shape & 6) == 6) status = input.ConsumeIntegral<uint8_t>();
  uint32_t note = input.ConsumeIntegral<uint8_t>();
  if ((shape & 8) == 0) note &= 0x7F;
  const uint32_t velocity = input.ConsumeIntegral<uint8_t>();
  const uint32_t top = (shape & 6) == 4 ? input.ConsumeIntegral<uint8_t>() : 0u;
  // The clock steps by -128 to 127 and wraps, so timestamps can go backwards or across the int32
  // limit.
  clock += static_cast<uint32_t>(input.ConsumeIntegral<int8_t>());
  KVEvent event{};
  event.type = kvEventMidi;
  event.timestamp = static_cast<int32_t>(clock);
  event.data = static_cast<int32_t>(status | (note << 8) | (velocity << 16) | (top << 24));
  deliver(object, event);
}

void processOperation(FuzzedDataProvider& input, HostObject& object) {
  KVModuleDescriptor* d = object.descriptor;
  // The process phase is what lets the module call hostIdle.
  object.phase = Phase::process;
  d->process(d->object, input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>());
  object.phase = Phase::idle;
}

// Writes straight into a described variable as a host setting would; writing the mode variable
// takes effect at the next delivered MIDI event.
void settingOperation(FuzzedDataProvider& input, HostObject& object) {
  std::vector<int32_t*> variables;
  for (const KVPinProperties& p : object.descriptions) {
    if (p.variable != nullptr) variables.push_back(static_cast<int32_t*>(p.variable));
  }
  if (variables.empty()) return;
  int32_t* variable = variables[input.ConsumeIntegralInRange<size_t>(0, variables.size() - 1)];
  // Half the time near the MIDI range, -2 to 130; otherwise any value.
  const int32_t value = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 130)
                                            : input.ConsumeIntegral<int32_t>();
  if (tracing) std::fprintf(stderr, "setting %p = %d\n", static_cast<void*>(variable), value);
  *variable = value;
}

}  // namespace

int runModuleFuzz(const uint8_t* data, size_t size, const ModuleFuzzRules& moduleRules) {
  // Set first, because messageSent and makeObject read the rules through this pointer.
  activeRules = &moduleRules;
  FuzzedDataProvider input(data, size);
  auto clock = input.ConsumeIntegral<uint32_t>();
  for (int operation = 0; operation < kMaxOperations && input.remaining_bytes() > 0; ++operation) {
    const auto code = input.ConsumeIntegral<uint8_t>();
    // The high nibble picks the slot and the low nibble the operation.
    HostObject& object = slots[(code >> 4) % kSlots];
    const int kind = code & 0x0F;
    if (kind == 0) {
      if (object.descriptor != nullptr) continue;
      // Three makes in four use index 0 and the processing kind, and seven in eight pass the
      // callback.
      const bool usual = input.ConsumeIntegralInRange<int>(0, 3) != 0;
      const int32_t index = usual ? 0 : chooseIndex(input, 1);
      const int32_t moduleKind = usual ? kvModuleKindProcessing : chooseIndex(input, 2);
      makeObject(object, index, moduleKind, input.ConsumeIntegralInRange<int>(0, 7) != 0);
      continue;
    }
    if (kind == 1) {
      propertiesOperation(input);
      continue;
    }
    if (object.descriptor == nullptr) continue;
    switch (kind) {
      case 2:
        describeOperation(input, object);
        break;
      case 3:
        openObject(object, choosePinCount(input, object), 0, 0, nullptr, 0.0f);
        break;
      case 4:
        dispatcherOperation(input, object);
        break;
      case 5:
        eventOperation(input, object);
        break;
      case 6:
        processOperation(input, object);
        break;
      case 7:
        settingOperation(input, object);
        break;
      case 8:
        closeObject(object, 0, 0, nullptr, 0.0f);
        break;
      // Kinds 9 to 15 all send a MIDI note, so notes make up 7 of 16 operations.
      default:
        midiOperation(input, object, clock);
        break;
    }
  }
  // Closing here keeps a slot from carrying its object into the next input.
  for (HostObject& object : slots) {
    if (object.descriptor != nullptr) closeObject(object, 0, 0, nullptr, 0.0f);
  }
  return 0;
}

/*
 * Implements the base module object that the host drives through its descriptor. The constructor
 * fills the descriptor with the static entries and a pointer back to the object. dispatcherEntry
 * and eventEntry use that pointer to reach the virtual dispatch and handleEvent, which pass each
 * opcode or event on to an operation. open builds the pin table from the host's pin count and the
 * module's describePin answers. setProcessFunction swaps the descriptor's process routine and
 * tells the host. Deferred calls turn a routine into a small handle that comes back as an event.
 */
#include "module_base.h"

#include <cstring>

namespace {

// The one record dispatcher opcode 13 rewrites and returns; shared by every
// object of the library.
KVProcessFunctionInfo processFunctionInfo{};

// Two null routines count as the same whatever their other fields hold; otherwise every field must
// match.
bool sameFunction(const KVProcessFunction& a, const KVProcessFunction& b) noexcept {
  if (a.routine != b.routine) return false;
  if (a.routine == nullptr) return true;
  return a.adjust == b.adjust && a.extra1 == b.extra1 && a.extra2 == b.extra2;
}

}  // namespace

KVModule_base::KVModule_base(KVHostCallback hostCallback, intptr_t hostData) noexcept
    : callback(hostCallback),
      descriptor(),
      sampleRate(44100.0f),
      blockSize(1024),
      pins(nullptr),
      processFunction{&defaultProcess, 0, 0, 0} {
  // Zeroes every descriptor field not set below, so each field the host reads has a known value.
  std::memset(&descriptor, 0, sizeof descriptor);
  descriptor.magic = kvDescriptorMagic;
  descriptor.process = &defaultProcess;
  descriptor.event = &eventEntry;
  descriptor.dispatcher = &dispatcherEntry;
  descriptor.hostData = hostData;
  // This back pointer is how dispatcherEntry finds the object from the descriptor.
  descriptor.object = this;
  descriptor.version = kvDescriptorVersion;
}

KVModule_base::~KVModule_base() {
  kv_pin_table::destroy(pins);
  pins = nullptr;
}

void KVModule_base::onPinStatusChanged(KVPin&) noexcept {}

void KVModule_base::handleEvent(const KVEvent& event) noexcept {
  switch (event.type) {
    case kvEventPinStatus:
      // findPin gives null for a target outside the table or an unbound position, so such a status
      // event is dropped.
      if (KVPin* pin = findPin(event.target)) pin->setStatus(event.data);
      break;
    case kvEventMidi:
      handleMidi(event.timestamp, static_cast<MidiMessage>(event.data),
                 static_cast<uint16_t>(event.extra & 0xFFFF));
      break;
    case kvEventDeferredCall:
      runDeferredCall(event.target);
      break;
    default:
      break;
  }
}

int32_t KVModule_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                float opt) noexcept {
  switch (static_cast<uint32_t>(opcode)) {
    case kvOpen:
      open();
      return 0;
    case kvClose:
      close();
      // The object is gone after this, so the return must not touch any member.
      delete this;
      return 1;
    case kvSetSampleRate:
      setSampleRate(opt);
      return 0;
    case kvSetBlockSize:
      setBlockSize(value);
      return 0;
    case kvDescribePin:
      if (pointer == nullptr) return 0;
      return describePin(index, *static_cast<KVPinProperties*>(pointer)) ? 1 : 0;
    case kvOpcode8:
      onOpcode8();
      if (index > 0) onOpcode8Index(index);
      return 0;
    case kvOpcode12:
      onOpcode12(value, index, pointer);
      return 0;
    case kvProcessFunctionInfo:
      // The record is rewritten on every call and shared by all objects, so it describes whichever
      // object asked last.
      processFunctionInfo = {1, static_cast<int32_t>(sizeof(KVProcessFunction)), &processFunction,
                             0};
#if !KV_32BIT
      // The address is also written through pointer when one is given, because the int32_t return
      // cannot hold a 64-bit address.
      if (pointer != nullptr) *static_cast<KVProcessFunctionInfo**>(pointer) = &processFunctionInfo;
#endif
      return static_cast<int32_t>(reinterpret_cast<intptr_t>(&processFunctionInfo));
    default:
      return 0;
  }
}

void KVModule_base::open() noexcept { buildPinTable(); }

void KVModule_base::close() noexcept {}

void KVModule_base::reservedOperation(int32_t, int32_t) noexcept {}

void KVModule_base::setSampleRate(float rate) noexcept { sampleRate = rate; }

void KVModule_base::setBlockSize(int32_t size) noexcept { blockSize = size; }

float KVModule_base::getSampleRate() const noexcept { return sampleRate; }

int32_t KVModule_base::getBlockSize() const noexcept { return blockSize; }

bool KVModule_base::describePin(int32_t, KVPinProperties&) noexcept { return false; }

bool KVModule_base::reservedQueryA(int32_t) noexcept { return false; }

bool KVModule_base::reservedQueryB(int32_t) noexcept { return false; }

void KVModule_base::onOpcode8() noexcept {}

void KVModule_base::onOpcode8Index(int32_t) noexcept {}

void KVModule_base::handleMidi(int32_t, MidiMessage, uint16_t) noexcept {}

void KVModule_base::onOpcode12(int32_t, int32_t, void*) noexcept {}

int32_t KVModule_base::callHost(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                float opt) noexcept {
  if (callback == nullptr) return 0;
  return callback(&descriptor, opcode, index, value, pointer, opt);
}

KVPin* KVModule_base::findPin(int32_t index) noexcept {
  if (index < 0 || index >= getPinCount()) return nullptr;
  KVPin* pin = pins + index;
  return pin->isBound() ? pin : nullptr;
}

void KVModule_base::setProcessFunction(const KVProcessFunction& function) noexcept {
  // An unchanged function returns early, so the host hears of a change only when the routine or
  // its fields really differ.
  if (sameFunction(function, processFunction)) return;
  processFunction = function;
  // The descriptor's process entry follows the routine, so the host's next process call reaches
  // the new one.
  descriptor.process = function.routine;
  callHost(hostProcessFunctionChanged);
}

int32_t KVModule_base::postEvent(int32_t timestamp, int32_t type, int32_t data, int32_t extra,
                                 int32_t target) noexcept {
  KVEvent event{timestamp, type, data, extra, target, 0};
  return callHost(hostPostEvent, 0, 0, &event, 0.0f);
}

int32_t KVModule_base::postDeferredCall(int32_t timestamp,
                                        const KVProcessFunction& routine) noexcept {
  if (routine.routine == nullptr) return 0;
  int32_t slot = -1;
  // A slot that already holds the routine wins, even over an earlier empty slot. Slots are never
  // emptied. With slots [null, A, …], posting A uses slot 1 and posting B uses slot 0.
  for (int32_t i = 0; i < maxDeferredRoutines; ++i) {
    if (deferredRoutines[i] == routine.routine) {
      slot = i;
      break;
    }
    if (deferredRoutines[i] == nullptr && slot < 0) slot = i;
  }
  if (slot < 0) return 0;
  deferredRoutines[slot] = routine.routine;
  // The handle is the slot plus one, so a target of 0 never names a routine.
  return postEvent(timestamp, kvEventDeferredCall, 0, 0, slot + 1);
}

void KVModule_base::runDeferredCall(int32_t handle) noexcept {
  if (handle < 1 || handle > maxDeferredRoutines) return;
  if (KVProcessEntry routine = deferredRoutines[handle - 1]) routine(this, 0, 0);
}

void KVModule_base::buildPinTable() noexcept {
  // A second open starts from a fresh table.
  kv_pin_table::destroy(pins);
  pins = nullptr;

  // The table may end up with fewer positions than requested, or none, and then getPinCount gives
  // 0.
  const int32_t requested = callHost(hostPinCount);
  pins = kv_pin_table::create(requested);
  const int32_t n = getPinCount();  // 0 when there is no table

  KVPinProperties properties;
  int32_t i = 0;
  int32_t made = 0;
  // A host asks for no more than kvMaxPinDescriptions descriptions; neither
  // does the build, so a module that never refuses cannot hold it up.
  for (; i < kvMaxPinDescriptions; ++i) {
    properties = {};
    // Stops at the first refused description. Only descriptions whose flags take a table position
    // use up an entry.
    if (!describePin(i, properties)) break;
    if (made >= n) break;
    if (kvTakesTablePosition(properties.flags)) {
      pins[made].init(this, made, properties.dataType, properties.variable);
      ++made;
    }
  }

  // The last description decides whether the rest of the table is filled.
  properties = {};
  // Re-reads the last description asked for. If descriptions 0-2 are accepted and 3 is refused, i
  // is 3, so description 2 is read again. If its flags fill the table, each remaining position
  // gets its data type and no variable.
  describePin(i - 1, properties);
  if (!kvFillsTable(properties.flags)) return;
  for (; made < n; ++made) pins[made].init(this, made, properties.dataType, nullptr);
}

void KV_CALL KVModule_base::defaultProcess(void*, int32_t, int32_t) noexcept {}

void KV_CALL KVModule_base::idleProcess(void* object, int32_t, int32_t) noexcept {
  // The routine installed by KVModule::open. Every process call becomes a hostIdle call for the
  // object.
  if (object != nullptr) static_cast<KVModule_base*>(object)->callHost(hostIdle);
}

int32_t KV_CALL KVModule_base::dispatcherEntry(KVModuleDescriptor* descriptor, int32_t opcode,
                                               int32_t index, int32_t value, void* pointer,
                                               float opt) noexcept {
  // A missing descriptor or object pointer answers 0 without dispatching.
  if (descriptor == nullptr || descriptor->object == nullptr) return 0;
  return static_cast<KVModule_base*>(descriptor->object)
      ->dispatch(opcode, index, value, pointer, opt);
}

void KV_CALL KVModule_base::eventEntry(void* object, const KVEvent* event) noexcept {
  if (object == nullptr || event == nullptr) return;
  static_cast<KVModule_base*>(object)->handleEvent(*event);
}

// KVModule_base: the base of every module object. It owns the descriptor the
// host sees and turns what the host does through it (dispatcher opcodes,
// events, process calls) into calls of its virtual operations. A concrete
// module derives from it, describes its pins, handles MIDI and extends open.
#pragma once

#include <cstdint>

#include "boundary.h"
#include "pin.h"

class KVModule_base {
 public:
  KVModule_base(KVHostCallback callback, intptr_t hostData) noexcept;
  KVModule_base(const KVModule_base&) = delete;
  KVModule_base& operator=(const KVModule_base&) = delete;

  // Virtual operations. They stay inside the library: the host never sees
  // this table, only the descriptor's entries and the two exports, so their
  // order is this class's own (kept as the framework has always laid it
  // out). Each says what reaches it and what the base does; a module of the
  // usual shape (KVModule<M>, module.h) overrides the destructor,
  // onPinStatusChanged, open, describePin and handleMidi.

  // Dispatcher opcode 1, after close(): frees the pin table.
  virtual ~KVModule_base();
  // A pin, after the host's status event for it (event type 0) changed its
  // status. Does nothing.
  virtual void onPinStatusChanged(KVPin& pin) noexcept;
  // The descriptor's event entry (eventEntry), for every event the host
  // delivers: routes a status event to its pin, a MIDI event to handleMidi
  // and a deferred call to its routine. A KVModule<M> whose M is final has
  // an event entry of its own that calls M::handleMidi directly.
  virtual void handleEvent(const KVEvent& event) noexcept;
  // The descriptor's dispatcher entry (dispatcherEntry), for every opcode:
  // serves the opcode table by calling the operations below.
  virtual int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                           float opt) noexcept;
  // Dispatcher opcode 0, once: builds the pin table from describePin.
  virtual void open() noexcept;
  // Dispatcher opcode 1, before the object is destroyed. Does nothing.
  virtual void close() noexcept;
  // Reached by nothing: no opcode or event calls it. Does nothing.
  virtual void reservedOperation(int32_t a, int32_t b) noexcept;
  // Dispatcher opcodes 2 and 3: store the host's sample rate and block size.
  virtual void setSampleRate(float rate) noexcept;
  virtual void setBlockSize(int32_t size) noexcept;
  // For a module's own use (none of ours calls them): the stored values.
  virtual float getSampleRate() const noexcept;
  virtual int32_t getBlockSize() const noexcept;
  // open, and dispatcher opcode 6 (a host asking for a description): fills
  // `properties` for description `index`. The base answers false (no pins).
  virtual bool describePin(int32_t index, KVPinProperties& properties) noexcept;
  // Reached by nothing. Answer false.
  virtual bool reservedQueryA(int32_t a) noexcept;
  virtual bool reservedQueryB(int32_t a) noexcept;
  // Dispatcher opcode 8; onOpcode8Index follows with the index when it is
  // above 0. No host here gives the opcode a purpose; both do nothing.
  virtual void onOpcode8() noexcept;
  virtual void onOpcode8Index(int32_t index) noexcept;
  // handleEvent, for a MIDI event (type 2): the message, its timestamp and
  // the low 16 bits of the event's extra word. Does nothing.
  virtual void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept;
  // Dispatcher opcode 12, with the call's value first and its index second:
  // the reverse of dispatch's order, as the framework has always passed
  // them. No host here gives the opcode a purpose; does nothing.
  virtual void onOpcode12(int32_t value, int32_t index, void* pointer) noexcept;

  // Calls the host with this object's descriptor first; 0 without a callback.
  int32_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                   float opt = 0.0f) noexcept;

  // Sends `message` through the pin at table position `pin`, exactly as that
  // pin's KVPin::sendMidi does (hostSendMidi with the position), without
  // going through the pin object: on a module's event path that spares two
  // dependent loads before every host call. The caller knows the position
  // holds a pin (findPin gave one at open).
  int32_t sendMidiAt(int32_t pin, int32_t timestamp, MidiMessage message) noexcept {
    return callHost(hostSendMidi, pin, static_cast<int32_t>(message),
                    kvTimestampToPointer(timestamp), 0.0f);
  }

  // The pin at a table position, unchecked: for callers that know the index
  // lies inside the table.
  KVPin* getPin(int32_t index) noexcept { return pins + index; }
  // The bound pin at a table position, or null when the position lies outside
  // the table or was left unbound.
  KVPin* findPin(int32_t index) noexcept;
  // The number of table positions; 0 before open or without a table.
  int32_t getPinCount() const noexcept { return kv_pin_table::count(pins); }

  void setProcessFunction(const KVProcessFunction& function) noexcept;
  KVProcessFunction getProcessFunction() const noexcept { return processFunction; }

  // Hands a KVEvent to the host (hostPostEvent); the result is the host's.
  int32_t postEvent(int32_t timestamp, int32_t type, int32_t data, int32_t extra,
                    int32_t target) noexcept;
  // Posts a deferred call of `routine` on this object: the host delivers it
  // back later as an event of type 21, and the routine then runs with this
  // object as its argument. The event carries a handle this object issued,
  // so the same encoding serves 32-bit and 64-bit builds. Returns the host's
  // result, or 0 without posting when the object already has maxDeferredRoutines
  // other routines in use or routine is null.
  int32_t postDeferredCall(int32_t timestamp, const KVProcessFunction& routine) noexcept;
  static constexpr int32_t maxDeferredRoutines = 8;

  KVModuleDescriptor* getDescriptor() noexcept { return &descriptor; }

  // Process routines. defaultProcess does nothing; idleProcess sends hostIdle.
  static void KV_CALL defaultProcess(void* object, int32_t bufferOffset,
                                     int32_t sampleFrames) noexcept;
  static void KV_CALL idleProcess(void* object, int32_t bufferOffset,
                                  int32_t sampleFrames) noexcept;

  // The descriptor's dispatcher and event entries.
  static int32_t KV_CALL dispatcherEntry(KVModuleDescriptor* descriptor, int32_t opcode,
                                         int32_t index, int32_t value, void* pointer,
                                         float opt) noexcept;
  static void KV_CALL eventEntry(void* object, const KVEvent* event) noexcept;

 private:
  void buildPinTable() noexcept;
  void runDeferredCall(int32_t handle) noexcept;

  KVHostCallback callback;
  KVModuleDescriptor descriptor;
  float sampleRate;
  int32_t blockSize;
  KVPin* pins;
  KVProcessFunction processFunction;
  // Routines this object has posted as deferred calls; handle = position + 1.
  KVProcessEntry deferredRoutines[maxDeferredRoutines] = {};
};

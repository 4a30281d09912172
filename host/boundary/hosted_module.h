// One module object, made and driven through the boundary the way the
// synthesizer host does it, with a record of everything that crosses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boundary.h"
#include "module_library.h"
#include "pin_description.h"
#include "pin_table.h"

namespace kvhost {

// A message the module sent (hostSendMidi).
struct SentMessage {
  int32_t pin = 0;
  MidiMessage message = 0;
  int32_t timestamp = 0;
  bool operator==(const SentMessage&) const = default;
};

// A call the module made into the host, with the host's answer.
struct HostCall {
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t pointer = 0;
  float opt = 0.0f;
  int32_t result = 0;
};

// Receives what a module sends while a host plays in real time. Called on the
// thread that drives the module, from inside the module's own call, so an
// implementation must not allocate, lock, wait or do I/O.
class MidiSink {
 public:
  virtual void received(int32_t pin, MidiMessage message, int32_t timestamp) noexcept = 0;
  // The module's process routine went idle (hostIdle).
  virtual void idle() noexcept {}

 protected:
  ~MidiSink() = default;
};

// One module object, made by makeModule and driven through its descriptor.
// Closed with opcode 1 when it goes out of scope (unless closed already).
//
// The host passes the HostedModule's own address as makeModule's hostData and
// finds itself again through descriptor->hostData in its callback. The
// library must outlive every object made from it.
//
// Threads: the calls here are the owning thread's (the one that made the
// object), and none is noexcept unless marked so. A host that plays the
// object in real time makes a RealTimeModule of it (realtime_module.h) and
// drives it through that on its real-time thread; while one holds it,
// tracing stays off (setTracing), and this side serves the owning thread's
// setup and text: settings resolved from text, descriptions, the table.
class HostedModule {
 public:
  // Makes an object (index 0, kind 1 unless given). Null and `error` set when
  // makeModule refuses or the descriptor's magic or version is wrong.
  static std::unique_ptr<HostedModule> make(const ModuleLibrary& library, std::string& error,
                                            int32_t index = 0, int32_t kind = 1);
  ~HostedModule();
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  KVModuleDescriptor* descriptor() const { return descriptor_; }
  bool isClosed() const noexcept { return descriptor_ == nullptr; }

  // Raw dispatcher call (traced). Opcode 1 marks the object closed.
  int32_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                   float opt = 0.0f);

  // Asks for descriptions 0, 1, 2 ... until one is refused, clearing each
  // record first. Cached after the first call.
  const std::vector<PinDescription>& describePins();

  // Opens (opcode 0). The host answers hostPinCount with `pinCount`, by
  // default the number of descriptions, then writes every input pin's
  // default-value text into its variable (for an enumeration the choice list
  // names the value when the text is a choice name).
  void open(std::optional<int32_t> pinCount = std::nullopt);
  int32_t pinCount() const { return pinCount_; }
  // The host's view of the table, valid after open.
  const std::vector<TablePosition>& table() const { return table_; }

  // Writes a setting. `pin` is a description's name or its index as decimal
  // text; `value` a number or, for an enumeration, a choice name. False and
  // `error` set (naming the pin or the value) when either is unknown, the
  // pin has no variable or the object is closed (its variables went with it).
  bool setPinValue(const std::string& pin, const std::string& value, std::string& error);
  // Resolves a setting as setPinValue(pin, value, error) would write it, without
  // writing: the description's index and the raw value for
  // setPinValue(int32_t, int32_t). A float setting must hold a whole number
  // here. False and `error` set as setPinValue sets it.
  bool resolvePinValue(const std::string& pin, const std::string& value, int32_t& descriptionIndex,
                       int32_t& raw, std::string& error);
  // A setting given as one text, "PIN=VALUE" (kvhost's --set, a typed "set"
  // line): resolved as resolvePinValue resolves it, or written as
  // setPinValue(pin, value, error) writes it. `error` says what is wrong in
  // the words a user reads, after `label` and the text as `shown`:
  // "--set 'X' is not PIN=VALUE", "--set X: <why>".
  bool resolveAssignment(std::string_view label, std::string_view assignment,
                         std::string_view shown, int32_t& descriptionIndex, int32_t& raw,
                         std::string& error);
  bool setAssignment(std::string_view label, std::string_view assignment, std::string& error);
  // Writes a raw 32-bit value into description `descriptionIndex`'s variable,
  // in the width of its data type. False when it has no variable or the
  // object is closed.
  bool setPinValue(int32_t descriptionIndex, int32_t value);

  void setSampleRate(float rate);
  void setBlockSize(int32_t size);

  // Events through the event entry. Without tracing the call is made inline,
  // as a host playing many messages makes one for each.
  void sendEvent(const KVEvent& event) {
    if (tracing_ || descriptor_ == nullptr) [[unlikely]] {
      sendEventTraced(event);
      return;
    }
    descriptor_->event(descriptor_->object, &event);
  }
  // A MIDI event; `inputPin` is the table position of the MIDI input pin it
  // came in on, which the event names as its target.
  void sendMidi(int32_t timestamp, MidiMessage message, int32_t extra = 0, int32_t inputPin = 0) {
    sendEvent(KVEvent{timestamp, kvEventMidi, static_cast<int32_t>(message), extra, inputPin, 0});
  }
  void sendPinStatus(int32_t pinPosition, int32_t status, int32_t timestamp = 0);
  // The process entry, as the descriptor holds it now (re-read after opcode
  // 22); nothing happens while that is null.
  void process(int32_t sampleFrames = 0);
  // Delivers every event the module posted (hostPostEvent), oldest first, and
  // returns how many were delivered.
  size_t deliverPostedEvents();
  // Whether any posted event waits for deliverPostedEvents.
  bool hasPostedEvents() const {
    return sink_ != nullptr ? realTimePostedCount_ != 0 : !posted_.empty();
  }
  // The same for a host that keeps a sink set: one test on every event.
  bool hasRealTimePostedEvents() const noexcept { return realTimePostedCount_ != 0; }
  // Closes with opcode 1; the object is gone afterwards.
  void close();

  // Real-time use, for a host that plays live. With a sink set, every
  // hostSendMidi goes to the sink and nothing the module asks is recorded
  // (sent(), hostCalls() and the trace stay as they are; the host's own calls
  // are still traced while tracing is on); events the module posts wait
  // in a fixed ring of realTimePostQueue entries (hostPostEvent answers 0 when
  // it is full) until deliverPostedEvents. Events, process calls and what the
  // module sends in answer then allocate nothing on the host's side, as long
  // as tracing is off. Null goes back to recording. A host's real-time
  // thread plays the object through a RealTimeModule, which sets the sink
  // and lets go of it again; these calls here are the owning thread's, for
  // tests and for a host that sets up or stops real-time play.
  void setMidiSink(MidiSink* sink) noexcept { sink_ = sink; }
  static constexpr size_t realTimePostQueue = 64;

  // What the module sent and asked.
  const std::vector<SentMessage>& sent() const { return sent_; }
  void clearSent() { sent_.clear(); }
  const std::vector<HostCall>& hostCalls() const { return hostCalls_; }
  void clearHostCalls() { hostCalls_.clear(); }
  int32_t countHostCalls(int32_t opcode) const;
  const std::deque<KVEvent>& postedEvents() const { return posted_; }

  // Every call across the boundary in both directions, one line each,
  // "host -> module ..." or "module -> host ...", when tracing is on. The
  // makeModule call that made the object is always the first line.
  //
  // A RealTimeModule's calls are never traced (building a line allocates),
  // so while one holds the object, tracing is off and cannot be switched on:
  // a trace either holds every call or is not taken. setTracing(true) is then
  // refused, and answers false; otherwise it answers true.
  bool setTracing(bool on) noexcept {
    if (on && heldForRealTime_) return false;
    tracing_ = on;
    return true;
  }
  bool isTracing() const noexcept { return tracing_; }
  const std::vector<std::string>& trace() const { return trace_; }

  // The sample buffers the host hands out for audio pins (hostAudioBuffer),
  // one per table position asked for, sized by the block size at the time of
  // asking (a later block size does not resize them, so the module's copy of
  // the address stays valid). Null for a position never asked for.
  const std::vector<float>* audioBuffer(int32_t pin) const;
  // The buffer a hostAudioBuffer answer stands for, or null. On 32-bit builds
  // the answer is the buffer's address. An int32 answer cannot carry a 64-bit
  // address, so a 64-bit host answers a token instead: audioBufferToken plus
  // the buffer's number (0, 1, 2 ... in the order they were asked for).
  const std::vector<float>* audioBufferForAnswer(int32_t answer) const;
  static constexpr int32_t audioBufferToken = 0x4B560000;

 private:
  friend class RealTimeModule;
  HostedModule() = default;
  static int32_t KV_CALL callback(KVModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                  int32_t value, void* pointer, float opt) noexcept;
  int32_t answer(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt);
  int32_t answerInRealTime(int32_t opcode, int32_t index, int32_t value, void* pointer) noexcept;
  int32_t answerAudioBuffer(int32_t pin);
  void sendEventTraced(const KVEvent& event);
  // Delivers the events waiting in the fixed ring of posted events through
  // `send`, oldest first: only those waiting now, so a module that posts
  // while they are delivered cannot hold the host. Answers how many.
  template <typename Send>
  size_t deliverRealTimePosted(Send&& send) noexcept(noexcept(send(std::declval<KVEvent&>()))) {
    const size_t queued = realTimePostedCount_;
    size_t delivered = 0;
    while (delivered < queued && realTimePostedCount_ > 0 && !isClosed()) {
      KVEvent event = realTimePosted_[realTimePostedFirst_];
      realTimePostedFirst_ = (realTimePostedFirst_ + 1) % realTimePostQueue;
      --realTimePostedCount_;
      send(event);
      ++delivered;
    }
    return delivered;
  }
  void record(const std::string& line);

  KVModuleDescriptor* descriptor_ = nullptr;
  KVProcessEntry process_ = nullptr;
  std::optional<std::vector<PinDescription>> descriptions_;
  std::vector<TablePosition> table_;
  int32_t pinCount_ = 0;
  int32_t blockSize_ = 1024;  // the last one set, for the audio buffers handed out
  std::vector<SentMessage> sent_;
  std::vector<HostCall> hostCalls_;
  std::deque<KVEvent> posted_;
  std::vector<std::unique_ptr<std::vector<float>>> audioBuffers_;
  std::vector<int32_t> audioBufferPins_;  // the table position of each buffer
  bool tracing_ = false;
  bool heldForRealTime_ = false;  // a RealTimeModule holds it: no tracing
  std::vector<std::string> trace_;
  MidiSink* sink_ = nullptr;
  std::array<KVEvent, realTimePostQueue> realTimePosted_{};
  size_t realTimePostedFirst_ = 0;
  size_t realTimePostedCount_ = 0;
};

}  // namespace kvhost

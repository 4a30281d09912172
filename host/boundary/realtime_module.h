// One module object as a host's real-time thread drives it: every call it
// makes there, noexcept, straight to the descriptor's entries, with nothing
// traced, recorded or allocated on the host's side.
//
// It lives beside HostedModule because it speaks the boundary through the
// same object: the module's callback reaches the HostedModule (its hostData),
// which answers in real-time mode while a sink is set, and the events the
// module posts wait in that object's fixed ring. What the callback does in
// real-time mode is noexcept and allocation-free as well, so a whole block,
// in both directions, is.
//
// Threads. The owning thread (the one that made the HostedModule) makes the
// RealTimeModule, opens the object through it, and destroys it; everything
// marked [real-time] runs on the one thread that plays blocks, one call at a
// time. While it exists:
//   - tracing is off and cannot be switched on (HostedModule::setTracing
//     refuses), since these calls never trace;
//   - while the real-time thread plays, the owning thread uses the
//     HostedModule only to read what open left behind (resolvePinValue,
//     resolveAssignment, describePins, table), never to call into the
//     module or change the sink;
//   - once the real-time thread has stopped calling, the owning thread may
//     do anything with the HostedModule, close it included: every
//     [real-time] call on a closed object does nothing.
// The HostedModule must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boundary.h"
#include "hosted_module.h"

namespace kvhost {

class RealTimeModule {
 public:
  // Holds `module`, made and open or not, for real-time use: switches its
  // tracing off (a trace taken so far stays) and keeps what setPinValue
  // needs from its descriptions (asked for here when they were not yet).
  // One RealTimeModule holds an object at a time.
  explicit RealTimeModule(HostedModule& module);
  // Lets go: the module's messages go back to being recorded, and tracing
  // may be switched on again.
  ~RealTimeModule();
  RealTimeModule(const RealTimeModule&) = delete;
  RealTimeModule& operator=(const RealTimeModule&) = delete;

  // Tells the module `sampleRate` and `blockSize`, opens it (the host answers
  // hostPinCount with `pinCount` and writes every default, as
  // HostedModule::open does) and puts it in real-time mode: what it sends
  // goes to `sink` from then on. On the owning thread, before the first
  // [real-time] call that needs an open object.
  void open(float sampleRate, int32_t blockSize, int32_t pinCount, MidiSink& sink);

  // [real-time] Dispatcher opcodes 10 and 11: the sample rate and the block
  // size. Allowed before open too, as the format allows them.
  void setSampleRate(float rate) noexcept;
  void setBlockSize(int32_t frames) noexcept;
  // [real-time] Writes a raw 32-bit value into description
  // `descriptionIndex`'s variable, in the width of its data type (the rule
  // of writeRawPinValue). False, writing nothing, when there is no such
  // description, it has no variable, or the object is closed.
  bool setPinValue(int32_t descriptionIndex, int32_t value) noexcept;
  // [real-time] One event through the event entry. Inline: a host makes
  // this call for every message.
  void sendEvent(const KVEvent& event) noexcept {
    KVModuleDescriptor* descriptor = module_.descriptor_;
    if (descriptor == nullptr) [[unlikely]]
      return;
    descriptor->event(descriptor->object, &event);
  }
  // [real-time] The process entry, as the descriptor holds it now (re-read
  // when the module calls hostProcessFunctionChanged); nothing while it is
  // null.
  void process(int32_t sampleFrames) noexcept;
  // [real-time] Whether the module posted events (hostPostEvent) that wait,
  // and their delivery, oldest first: only those waiting now, so a module
  // that posts while they are delivered cannot hold the thread. Answers how
  // many were delivered.
  bool hasPostedEvents() const noexcept { return module_.realTimePostedCount_ != 0; }
  size_t deliverPostedEvents() noexcept;
  // [real-time] Where the module's messages go from now on (a host may set
  // one for each block). A sink, never none: recording what the module sends
  // would allocate.
  void setMidiSink(MidiSink& sink) noexcept { module_.sink_ = &sink; }

 private:
  HostedModule& module_;
  // The object's descriptions as the HostedModule keeps them (asked for
  // once, never changed afterwards): what a raw setting write reads.
  const std::vector<PinDescription>& descriptions_;
};

}  // namespace kvhost

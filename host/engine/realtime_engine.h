// One module played in real time, free of any plug-in or audio format: the
// engine under every real-time adapter (kvhost live on JACK, the LV2 plug-ins,
// the web build). An adapter hands it blocks of input events and writes what
// it gives back to its own output ports.
//
// Threads: construction, start and the counts at the end belong to the
// adapter's own thread; everything marked [real-time] runs on the one thread
// that plays blocks, and allocates, locks, waits and does I/O never. A setting
// may also be queued from one other thread (queueSetting).
//
// The module: the engine drives it through a RealTimeModule of its own
// (realtime_module.h), whose every call is noexcept and goes straight to the
// descriptor's entries. From construction to destruction the engine holds
// the HostedModule so: tracing is off and cannot be switched on. The adapter
// keeps the HostedModule for what the owning thread does with it meanwhile
// (settings from text with resolvePinValue or resolveAssignment), and may
// close it once the real-time thread has stopped.
//
// One block: beginBlock, then input for each event in frame order, then
// endBlock, which runs the module's process routine and writes this block's
// messages. Messages the module sends for a later block (rv_Solonote's
// note-on 5 frames on) wait in a bounded queue and are written in the block
// that covers their frame.
//
// A block is played one of two ways, with the same output:
//   - straight (beginBlock with a Writer, the adapter's write): each message
//     is written the moment the module sends it, when its frame is one the
//     input has reached; only a message for a frame still ahead waits, and
//     is written once the input reaches that frame, or at endBlock.
//   - queued (beginBlock without it): every message waits until endBlock,
//     which puts the block's messages in order and writes them all. An
//     adapter that must do something of its own between the input and what
//     the module makes of it (kvhost live's monitor, which lists a cycle's
//     input before its output) plays its blocks so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "hosted_module.h"
#include "midi_input.h"
#include "output_scheduler.h"
#include "pin_description.h"
#include "pin_table.h"
#include "realtime_module.h"
#include "spsc_ring.h"

namespace kvhost {

class RealTimeEngine {
 public:
  struct Capacity {
    // Messages one block can write on all ports together (in a straight
    // block: messages that wait for a later frame of the block).
    size_t block = 16384;
    // Messages that can wait for later blocks.
    size_t pending = 16384;
    // Setting changes queued from another thread between two blocks.
    size_t settings = 256;
  };

  // The adapter's write for a straight block, `write(port, offset, message)`
  // as endBlock takes it, made on the adapter's side of the block (on its
  // stack) and given to beginBlock and endBlock. What the module sends
  // reaches it from the module's call without a queue between.
  template <typename Write>
  class Writer final : public MidiSink {
   public:
    explicit Writer(Write write) noexcept : write_(std::move(write)) {}
    bool operator()(size_t port, uint32_t offset, MidiMessage message) noexcept {
      return write_(port, offset, message);
    }

   private:
    friend class RealTimeEngine;
    void received(int32_t pin, MidiMessage message, int32_t timestamp) noexcept override {
      engine_->receivedStraight(pin, message, timestamp, write_);
    }
    Write write_;
    RealTimeEngine* engine_ = nullptr;
  };

  // `module` is made and not yet opened; it must outlive the engine, which
  // holds it for real time until it is destroyed. The table is laid out as
  // open will build it (one position per description), so the adapter can
  // make its ports before start.
  RealTimeEngine(HostedModule& module, Capacity capacity);
  RealTimeEngine(HostedModule& module) : RealTimeEngine(module, Capacity{}) {}
  ~RealTimeEngine();
  RealTimeEngine(const RealTimeEngine&) = delete;
  RealTimeEngine& operator=(const RealTimeEngine&) = delete;

  const std::vector<PinDescription>& descriptions() const { return descriptions_; }
  const std::vector<TablePosition>& table() const { return table_; }
  // The table positions of the MIDI input and output pins, in table order:
  // an adapter's input and output ports. Output port n is outputPins()[n].
  const std::vector<int32_t>& inputPins() const { return inputPins_; }
  const std::vector<int32_t>& outputPins() const { return outputPins_; }

  // Tells the module the rate and block size, opens it (the host writes the
  // pin defaults) and starts real-time mode.
  void start(float sampleRate, int32_t blockSize);

  // [real-time] A new rate or block size, told to the module when it differs.
  void setSampleRate(float rate) noexcept;
  void setBlockSize(int32_t frames) noexcept;
  // [real-time] A setting written now, between blocks: description index and
  // the raw 32-bit value (settings from text: HostedModule::resolvePinValue).
  void setSetting(int32_t description, int32_t value) noexcept;
  // From another thread: a setting written at the start of the next block.
  // False when the queue is full.
  bool queueSetting(int32_t description, int32_t value) noexcept;

  // [real-time] Starts a block of `frames` frames from `firstFrame` (the
  // adapter's frame clock, wrapping in 32 bits), queued: queued settings are
  // written and waiting messages that fall in it join it.
  void beginBlock(uint32_t firstFrame, uint32_t frames) noexcept;
  // [real-time] The same for a block played straight through `writer`,
  // which must live until endBlock(writer). The input must come in frame
  // order and within the block: an event for an earlier offset than the one
  // before it is delivered at that one's, and one beyond the block at its
  // last frame. A message the module sends for a frame the input has already
  // passed (which a module that passes timestamps on or adds to them never
  // does) is written at the input's frame. A block of no frames is queued.
  template <typename Write>
  void beginBlock(uint32_t firstFrame, uint32_t frames, Writer<Write>& writer) noexcept;
  // [real-time] One input event at `offset` frames into the block, as bytes
  // on the wire, arriving at input port `port` (the MIDI input pin
  // inputPins()[port]; the event names that pin as its target). Only a
  // well-formed message reaches the module (the rest is counted in
  // malformed()); then the events the module posted are delivered. True
  // when the message went in, and then `accepted` (when given) holds it
  // packed. A port the module does not have takes nothing. In a straight
  // block, what the module sends is written before it returns.
  bool input(size_t port, uint32_t offset, const uint8_t* bytes, size_t size,
             MidiMessage* accepted = nullptr) noexcept;
  // [real-time] The same at the first input port, for adapters with one.
  bool input(uint32_t offset, const uint8_t* bytes, size_t size,
             MidiMessage* accepted = nullptr) noexcept {
    return input(0, offset, bytes, size, accepted);
  }
  // [real-time] The same at the first input port for bytes that may be read
  // 8 at a time (checkPaddedMidiBytes): at least 8 are readable from `bytes`
  // on, whatever `size`, as in an LV2 event's padded body.
  bool inputPadded(uint32_t offset, const uint8_t* bytes, size_t size) noexcept;
  // [real-time] A message already packed, at the first input port; it passes
  // the same rule.
  bool input(uint32_t offset, MidiMessage message) noexcept;
  // [real-time] Ends the block: the module's process routine runs, then
  // `write(port, offset, message)` is called for each of this block's
  // messages by frame, then send order (in a straight block, `write` is its
  // Writer, for those still waiting). Where an All Notes Off or All Sound
  // Off (controller 123 or 120, on any channel) came in, a note-off is
  // written for every note that any port has left sounding, before what the
  // module made of that controller: a panic ends everything, whether the
  // module passes controllers on or not. `write` returns false when the
  // message could not be written (a full port buffer): it is counted in
  // unwritten(), and a note it would have started does not count as sounding.
  template <typename Write>
  void endBlock(Write&& write) noexcept;
  // [real-time] Writes a note-off at `offset` for every note a port has left
  // sounding (after anything already written there) and forgets messages
  // waiting for later blocks. A note-off that `write` cannot take stays due;
  // true once no note is left sounding, so an adapter calls it once a block
  // until then.
  template <typename Write>
  bool releaseSounding(uint32_t offset, Write&& write) noexcept;

  // [real-time] The notes each output port has left sounding: those written
  // (write answered true), not yet ended.
  const SoundingNotes& sounding() const noexcept { return sounding_; }

  // What was lost, for the adapter to report once the real-time thread is done.
  const MidiDropCounts& malformed() const { return malformed_; }
  // Messages for later blocks that found the queue full, and this block's
  // that found it full.
  uint64_t dropped() const { return scheduler_->dropped(); }
  uint64_t unwritten() const { return unwritten_; }

 private:
  struct SettingWrite {
    int32_t description = 0;
    int32_t value = 0;
  };
  // A straight block's Writer, called where the block's type is not known:
  // for what waited and for a panic.
  using WriteFunction = bool (*)(void* writer, size_t port, uint32_t offset,
                                 MidiMessage message) noexcept;
  template <typename Writer>
  static bool callWriter(void* writer, size_t port, uint32_t offset, MidiMessage message) noexcept {
    return (*static_cast<Writer*>(writer))(port, offset, message);
  }

  void startBlock(uint32_t firstFrame, uint32_t frames) noexcept;
  // Inline in each input: its path is the one every event takes.
  [[gnu::always_inline]] bool deliver(size_t port, uint32_t offset, MidiMessage message) noexcept;
  void runProcess() noexcept;
  // What the module sends in a straight block: written through `write` at
  // the input's frame when its own is no later, else held.
  template <typename Write>
  void receivedStraight(int32_t pin, MidiMessage message, int32_t timestamp,
                        Write& write) noexcept {
    if (static_cast<uint32_t>(pin) >= pinCount_) return;
    const int32_t port = portOfPin_[pin];
    if (port < 0) return;
    const auto offset = static_cast<int32_t>(static_cast<uint32_t>(timestamp) - firstFrame_);
    if (offset > reached_) [[unlikely]]
      return hold(port, offset, message);
    written(static_cast<size_t>(port), message,
            write(static_cast<size_t>(port), static_cast<uint32_t>(reached_), message));
  }
  // Apart from the path of the usual message, which it would slow down.
  [[gnu::noinline]] void hold(int32_t port, int32_t offset, MidiMessage message) noexcept;
  // Keeps the count of a message `write` answered for.
  void written(size_t port, MidiMessage message, bool done) noexcept {
    if (done)
      sounding_.written(port, message);
    else
      ++unwritten_;
  }
  // Writes what waits for a frame up to `offset`, in a straight block.
  void writeDue(uint32_t offset) noexcept;
  // Calls `write(port, noteOff)` for every note any port has left sounding;
  // a port whose buffer filled up counts once in unwritten().
  template <typename Write>
  void releaseAll(Write&& write) noexcept {
    for (size_t port = 0; port < outputPins_.size(); ++port)
      if (!sounding_.release(port, [&](MidiMessage noteOff) { return write(port, noteOff); }))
        ++unwritten_;
  }

  // The object's descriptions as the HostedModule keeps them (asked for once,
  // never changed afterwards).
  const std::vector<PinDescription>& descriptions_;
  std::vector<TablePosition> table_;
  std::vector<int32_t> inputPins_, outputPins_;
  std::vector<int32_t> portOfPins_;  // per table position: its output port, or -1
  const int32_t* portOfPin_ = nullptr;
  uint32_t pinCount_ = 0;
  std::unique_ptr<OutputScheduler> scheduler_;
  // After the scheduler, its first sink: it lets go of the module first.
  RealTimeModule module_;
  SoundingNotes sounding_;
  SpscRing<SettingWrite> settings_;
  MidiDropCounts malformed_;
  uint64_t unwritten_ = 0;
  size_t inputPorts_ = 0;  // the input ports events are taken at: none before start
  bool started_ = false;
  float sampleRate_ = 0.0f;
  int32_t blockSize_ = 0;
  uint32_t firstFrame_ = 0;
  uint32_t frames_ = 0;
  KVEvent event_{0, kvEventMidi, 0, 0, 0, 0};  // the input event being delivered
  // A straight block: its Writer, the offset the input has reached, and the
  // offset of the first message held for a later frame of the block
  // (UINT32_MAX when none is).
  WriteFunction writeFunction_ = nullptr;
  void* writer_ = nullptr;
  int32_t reached_ = 0;
  uint32_t nextHeld_ = UINT32_MAX;
};

template <typename Write>
void RealTimeEngine::beginBlock(uint32_t firstFrame, uint32_t frames,
                                Writer<Write>& writer) noexcept {
  if (frames == 0) {
    beginBlock(firstFrame, frames);
    return;
  }
  startBlock(firstFrame, frames);
  nextHeld_ = scheduler_->beginHeldCycle(firstFrame, frames);
  writeFunction_ = &callWriter<Writer<Write>>;
  writer_ = &writer;
  writer.engine_ = this;
  if (started_) module_.setMidiSink(writer);
}

template <typename Write>
void RealTimeEngine::endBlock(Write&& write) noexcept {
  runProcess();
  if (writeFunction_ != nullptr) {
    // Straight: what still waits for a frame of this block (a straight
    // block has one at least). The module sends to the queue again until
    // the next block's Writer.
    writeDue(frames_ - 1);
    writeFunction_ = nullptr;
    writer_ = nullptr;
    if (started_) module_.setMidiSink(*scheduler_);
    return;
  }
  size_t count = 0;
  const OutMessage* out = scheduler_->sortCycle(count);
  for (size_t i = 0; i < count; ++i) {
    if (out[i].port == OutputScheduler::markPort) {
      // A panic: every note sounding on any port ends here. One that finds
      // its port's buffer full stays sounding, for the next panic or stop.
      releaseAll(
          [&](size_t port, MidiMessage noteOff) { return write(port, out[i].offset, noteOff); });
      continue;
    }
    const auto port = static_cast<size_t>(out[i].port);
    written(port, out[i].message, write(port, out[i].offset, out[i].message));
  }
}

template <typename Write>
bool RealTimeEngine::releaseSounding(uint32_t offset, Write&& write) noexcept {
  scheduler_->clearPending();
  bool all = true;
  for (size_t port = 0; port < outputPins_.size(); ++port) {
    all = sounding_.release(port, [&](MidiMessage noteOff) -> bool {
      return write(port, offset, noteOff);
    }) && all;
  }
  return all;
}

}  // namespace kvhost

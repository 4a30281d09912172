// What a live module sends, put in order for the output ports: the messages
// for this cycle sorted by frame and send order, and a bounded queue of
// messages for later cycles. Everything is sized at construction; the
// real-time calls allocate nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosted_module.h"
#include "midi.h"

namespace kvhost {

struct OutMessage {
  int32_t port = 0;     // the output port's number, or OutputScheduler::markPort
  uint32_t offset = 0;  // frame within the cycle
  uint64_t order = 0;   // send order
  MidiMessage message = 0;
};

class OutputScheduler final : public MidiSink {
 public:
  // `portOfPin[p]` is the output port of table position p, or -1 for a
  // position that is not a MIDI output (what the module sends there is lost).
  OutputScheduler(std::vector<int32_t> portOfPin, size_t cycleCapacity, size_t pendingCapacity);

  // Starts a cycle of `frames` frames from `firstFrame` (the adapter's frame clock,
  // wrapping in 32 bits): waiting messages that fall in it join it.
  void beginCycle(uint32_t firstFrame, uint32_t frames) noexcept;
  // Starts a cycle that the engine writes as it goes (RealTimeEngine's
  // straight blocks): it writes each message itself once the input has
  // reached its frame, and only those for a frame still ahead are held here,
  // through hold, to be taken back by frame, then send order. Waiting
  // messages that fall in the cycle are held in it from the start.
  // Answers nextHeld().
  uint32_t beginHeldCycle(uint32_t firstFrame, uint32_t frames) noexcept;
  // The output port of table position `pin`, or -1 for a position that is
  // not a MIDI output.
  int32_t portOf(int32_t pin) const noexcept {
    return pin < 0 || static_cast<size_t>(pin) >= portOfPin_.size()
               ? -1
               : portOfPin_[static_cast<size_t>(pin)];
  }
  // A message for `port` at `offset` frames into a held cycle, which the
  // input has not reached: held for this cycle or, from its end on, for a
  // later one. A full queue drops it. Answers nextHeld().
  uint32_t hold(int32_t port, int32_t offset, MidiMessage message) noexcept;
  // The offset of the message held in this cycle that is next by frame and
  // send order; UINT32_MAX when none is.
  uint32_t nextHeld() const noexcept { return cycleCount_ != 0 ? cycle_[0].offset : UINT32_MAX; }
  // Takes that message (one must be held).
  OutMessage takeNext() noexcept;
  // A message from the module: for this cycle (at offset 0 when its frame is
  // already past) or, for a later one, into the queue. A full buffer drops it.
  void received(int32_t pin, MidiMessage message, int32_t timestamp) noexcept override;
  // This cycle's messages by frame, then send order (so each port's are in
  // the order its buffer needs them); valid until
  // the next beginCycle.
  const OutMessage* sortCycle(size_t& count) noexcept;
  // A mark in this cycle at `offset`, after everything sent so far: an entry
  // of the sorted cycle with port markPort, where the engine acts on every
  // port itself (a panic), not a message to write.
  static constexpr int32_t markPort = -1;
  void mark(uint32_t offset) noexcept { addToCycle(markPort, offset, nextOrder_++, 0); }
  // Forgets the messages waiting for later cycles.
  void clearPending() noexcept { pendingCount_ = 0; }

  uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Waiting {
    uint32_t frame;
    int32_t port;
    uint64_t order;
    MidiMessage message;
  };
  void addToCycle(int32_t port, uint32_t offset, uint64_t order, MidiMessage message) noexcept;
  // Moves the waiting messages that fall in the cycle into it.
  void takeWaiting() noexcept;
  // Frame, then send order, the later first: the held cycle is a heap by it,
  // its next message first.
  static bool after(const OutMessage& a, const OutMessage& b) noexcept {
    return a.offset != b.offset ? a.offset > b.offset : a.order > b.order;
  }

  std::vector<int32_t> portOfPin_;
  std::vector<OutMessage> cycle_;
  size_t cycleCount_ = 0;
  bool inOrder_ = true;  // the cycle's messages are in frame, then send order
  std::vector<Waiting> pending_;
  size_t pendingCount_ = 0;
  uint32_t firstFrame_ = 0;
  uint32_t frames_ = 0;
  uint64_t nextOrder_ = 0;
  std::atomic<uint64_t> dropped_{0};
};

// The notes a port has left sounding: a note-on with velocity above 0 written
// to it, per channel and note, not yet followed by a note-off or a velocity-0
// note-on for that channel and note.
class SoundingNotes {
 public:
  explicit SoundingNotes(size_t ports) : bits_(ports) {}
  //
  // Without a branch on the message: notes, releases and everything else
  // come in no order, and a mispredicted branch costs more than this. A
  // message that is no note changes no bit.
  void written(size_t port, MidiMessage message) noexcept {
    const uint32_t type = kvmidi::typeOf(message);
    const bool note = (type == kvmidi::noteOn) | (type == kvmidi::noteOff);
    const bool starts = (type == kvmidi::noteOn) & (kvmidi::data2Of(message) != 0);
    const uint32_t key = keyOf(message);
    const uint64_t bit = uint64_t{note} << (key & 63);
    uint64_t& word = bits_[port][key >> 6];
    word = (word & ~bit) | (bit & (0 - uint64_t{starts}));
  }
  // True while `note` (its channel and note number) sounds on `port`.
  bool has(size_t port, MidiMessage note) const noexcept {
    const uint32_t key = keyOf(note);
    return (bits_[port][key >> 6] >> (key & 63) & 1u) != 0;
  }
  // Adds every note sounding in `other`, port by port (the same ports).
  void addAll(const SoundingNotes& other) noexcept {
    for (size_t port = 0; port < bits_.size() && port < other.bits_.size(); ++port)
      for (size_t word = 0; word < bits_[port].size(); ++word)
        bits_[port][word] |= other.bits_[port][word];
  }
  // Calls `send(noteOff)` for the sounding notes of `port`, forgetting each
  // one it took (true), until it refuses one (false: a full port buffer);
  // that note and the rest stay for the next call. True when none is left.
  template <typename Send>
  bool release(size_t port, Send&& send) noexcept {
    auto& words = bits_[port];
    for (uint32_t word = 0; word < words.size(); ++word) {
      while (words[word] != 0) {
        const auto bit = static_cast<uint32_t>(__builtin_ctzll(words[word]));
        const uint32_t key = word * 64 + bit;  // channel * 128 + note
        if (!send(kvmidi::noteOffMessage(key >> 7, key & 0x7Fu))) return false;
        words[word] &= ~(uint64_t{1} << bit);  // `send` may have cleared it already
      }
    }
    return true;
  }

 private:
  static uint32_t keyOf(MidiMessage note) noexcept {
    return kvmidi::channelOf(note) << 7 | (kvmidi::data1Of(note) & 0x7Fu);
  }
  std::vector<std::array<uint64_t, 16 * 128 / 64>> bits_;
};

}  // namespace kvhost

// One module played live in the browser, on the host library's real-time
// engine: engine.js's live(). Messages come in one at a time with their
// time in milliseconds (a Web MIDI event's timeStamp, on the clock of
// performance.now()); what the module sends comes back with its output pin
// and its time, for the page to schedule (Web MIDI's send takes a time).
//
// Each input message is one block of the engine, starting at the input's
// frame and lasting one second of frames: everything the module sends in
// answer, up to a second later (rv_Solonote's note-on 5 frames on), comes
// back at once with its own time, the input's time plus its offset. A
// message due more than a second on waits in the engine and comes back with
// the next input that reaches or passes its frame (in a block of its own
// before that input's, so at its own time still).
//
// The frame clock starts at the first input's time; each input's frame is
// the previous one's plus their time difference in frames, rounded. An
// input timed before the previous one is played at the previous one's frame
// and time. Everything is sized when the player is made: playing allocates
// nothing, and nothing grows with the length of play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosted_module.h"
#include "realtime_engine.h"

namespace kvweb {

// One message the module sent, as engine.js reads it from the player's
// memory: 16 bytes, the time first.
struct LiveOutput {
  double timeMs = 0.0;
  uint32_t port = 0;      // the engine's output port: outputNames()[port]
  uint8_t bytes[3] = {};  // the message on the wire
  uint8_t size = 0;       // how many of `bytes`: 1 to 3
};
static_assert(sizeof(LiveOutput) == 16);

class LivePlayer {
 public:
  // The messages one call can hand back; a stop that releases more notes
  // hands them back over several calls.
  static constexpr size_t kOutputCapacity = 4096;
  // The longest input passed on: every defect a longer message can have
  // already shows in its first 4 bytes (no message takes more than 3).
  static constexpr size_t kInputBytes = 4;

  // Makes and opens the module at `moduleIndex` of linkedModules() and
  // starts its engine at `sampleRate`; null and `error` set when that fails.
  static std::unique_ptr<LivePlayer> make(int32_t moduleIndex, double sampleRate,
                                          std::string& error);
  ~LivePlayer();
  LivePlayer(const LivePlayer&) = delete;
  LivePlayer& operator=(const LivePlayer&) = delete;

  // The names of the engine's output ports, in port order.
  const std::vector<std::string>& outputNames() const { return outputNames_; }

  // Writes a setting from "PIN=VALUE", between two inputs. False and `error`
  // set to the line kvhost prints for it: `initial` settings as kvhost live's
  // --set, later ones as a `set` line typed while it plays.
  bool set(std::string_view assignment, bool initial, std::string& error);

  // One input message of `size` bytes (`bytes` holds min(size, kInputBytes)
  // of them) at `timeMs`. A malformed one is dropped and counted. Returns how
  // many messages output() now holds.
  size_t send(const uint8_t* bytes, size_t size, double timeMs) noexcept;

  // Note-offs for every note left sounding, each after everything already
  // sent on its port, at the latest time anything was sent or `timeMs`,
  // whichever is later; messages still waiting are forgotten. Returns how
  // many output() holds; `done` is false while notes are left for another
  // call. Once done, the player takes no more input.
  size_t stop(double timeMs, bool& done) noexcept;

  const LiveOutput* output() const { return output_.data(); }
  // What was lost: malformed input, and messages that found no room.
  const kvhost::MidiDropCounts& malformed() const { return engine_->malformed(); }
  uint64_t lost() const { return engine_->dropped() + engine_->unwritten(); }

 private:
  LivePlayer() = default;
  // Plays one block from `firstFrame`, with the input when given.
  void playBlock(uint32_t firstFrame, uint32_t frames, const uint8_t* bytes, size_t size) noexcept;
  bool write(size_t port, uint32_t frame, MidiMessage message) noexcept;
  double timeOf(uint32_t frame) const noexcept;

  std::unique_ptr<kvhost::HostedModule> module_;
  std::unique_ptr<kvhost::RealTimeEngine> engine_;
  std::vector<std::string> outputNames_;
  std::vector<LiveOutput> output_;
  size_t outputCount_ = 0;
  double sampleRate_ = 48000.0;
  uint32_t lookahead_ = 48000;  // frames in an input's block
  bool started_ = false;        // an input has set the clock
  bool stopped_ = false;
  uint32_t baseFrame_ = 0;  // the last input's frame and time
  double baseTimeMs_ = 0.0;
  uint32_t clockEnd_ = 0;  // where the blocks played so far end
  bool anyWritten_ = false;
  double latestTimeMs_ = 0.0;  // the latest time anything was written at
};

}  // namespace kvweb

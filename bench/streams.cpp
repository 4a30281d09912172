/*
 * Builds the benchmarks' MIDI input from a seeded xorshift32 generator, so one seed always gives
 * one stream. mixedStream draws each event's time step, part and kind from a single Random, and
 * keeps a list of held notes per part so that note-offs name only held notes. Its loop counts
 * every held note against `length`, so the note-offs it appends at the end have room.
 * spreadOverObjects walks a finished stream with its own Random and a map of held note-ons, so
 * each note-off goes to its note-on's object.
 */
#include "streams.h"

#include <array>
#include <unordered_map>

#include "midi.h"

namespace kvbench {

namespace {

// A small deterministic generator (xorshift32), so the streams are the same
// on every machine and every run.
class Random {
 public:
  // xorshift32 never leaves a zero state, so seed 0 is replaced by a fixed nonzero one.
  explicit Random(uint32_t seed) : state(seed != 0 ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // 0 .. bound-1
  uint32_t below(uint32_t bound) { return next() % bound; }

 private:
  uint32_t state;
};

KVEvent midi(int32_t timestamp, uint32_t status, uint32_t data1, uint32_t data2) {
  const MidiMessage message = kvmidi::message(status, data1, data2);
  return KVEvent{timestamp, kvEventMidi, static_cast<int32_t>(message), 0, 0, 0};
}

// Parallel by part: part i plays on channels[i], with notes from lowestNote[i] to lowestNote[i] +
// 35.
constexpr std::array<uint32_t, 5> channels = {0, 1, 2, 3, 9};
constexpr std::array<uint32_t, 5> lowestNote = {36, 48, 55, 28, 35};
constexpr std::array<uint32_t, 5> controllers = {1, 7, 11, 64, 74};
constexpr std::size_t maxHeldPerChannel = 6;

}  // namespace

std::vector<KVEvent> mixedStream(std::size_t length, uint32_t seed) {
  Random random(seed);
  std::vector<KVEvent> stream;
  stream.reserve(length);
  std::array<std::vector<uint32_t>, channels.size()> held;
  int32_t time = 0;
  uint32_t bend = kvmidi::pitchBendCentre;

  // Swap-removes the held note at `which`, so held order is not kept, and emits its note-off at
  // the current time.
  auto release = [&](std::size_t part, std::size_t which) {
    const uint32_t note = held[part][which];
    held[part][which] = held[part].back();
    held[part].pop_back();
    stream.push_back(midi(time, kvmidi::noteOff | channels[part], note, 64));
  };
  auto heldCount = [&] {
    std::size_t count = 0;
    for (const auto& notes : held) count += notes.size();
    return count;
  };

  // Leave room at the end to release what is still held.
  while (stream.size() + heldCount() < length) {
    // Steps of 0 to 3 ticks keep timestamps from ever falling.
    time += static_cast<int32_t>(random.below(4));
    const std::size_t part = random.below(channels.size());
    const uint32_t channel = channels[part];
    const uint32_t roll = random.below(100);
    if (roll < 60) {
      // Notes: press when the hand has room, else (or by chance) release.
      const bool press =
          held[part].empty() || (held[part].size() < maxHeldPerChannel && random.below(2) == 0);
      if (press) {
        uint32_t note = lowestNote[part] + random.below(36);
        for (uint32_t n : held[part]) {
          if (n == note) note = 0;
        }
        // A duplicate is marked 0, which no real pick can be since every lowest note is at least
        // 28; the time already advanced stays.
        if (note == 0) continue;  // already held: try another event
        held[part].push_back(note);
        stream.push_back(midi(time, kvmidi::noteOn | channel, note, 40 + random.below(88)));
      } else {
        release(part, random.below(static_cast<uint32_t>(held[part].size())));
      }
    } else if (roll < 78) {
      stream.push_back(midi(time, kvmidi::controlChange | channel,
                            controllers[random.below(controllers.size())], random.below(128)));
    } else if (roll < 90) {
      // Adding 0x4000 before the modulo wraps a step of -256..256 inside 0..16383: bend 100 with a
      // draw of 0 gives 16228.
      bend = (bend + random.below(513) + 0x4000 - 256) % 0x4000;
      stream.push_back(midi(time, kvmidi::pitchBend | channel, bend & 0x7F, bend >> 7));
    } else if (roll < 94) {
      stream.push_back(midi(time, kvmidi::channelPressure | channel, random.below(128), 0));
    } else if (roll < 95) {
      stream.push_back(midi(time, kvmidi::programChange | channel, random.below(128), 0));
    } else {
      stream.push_back(
          midi(time, random.below(4) != 0 ? kvmidi::timingClock : kvmidi::activeSensing, 0, 0));
    }
  }
  // Emptying from the back makes each release pop the last element without a swap.
  for (std::size_t part = 0; part < channels.size(); ++part) {
    while (!held[part].empty()) release(part, held[part].size() - 1);
  }
  return stream;
}

std::vector<uint32_t> spreadOverObjects(const std::vector<KVEvent>& stream, uint32_t objects,
                                        uint32_t seed) {
  Random random(seed);
  std::vector<uint32_t> targets;
  targets.reserve(stream.size());
  // (channel, note) -> object of the note-on still held
  std::unordered_map<uint32_t, uint32_t> owner;
  for (const KVEvent& event : stream) {
    const auto message = static_cast<uint32_t>(event.data);
    const uint32_t type = kvmidi::typeOf(message);
    const uint32_t key = kvmidi::channelOf(message) | kvmidi::data1Of(message) << 8;
    // Drawn for every event, even a note-off that then takes its owner, so later draws don't
    // depend on message kinds.
    uint32_t object = random.below(objects);
    if (type == kvmidi::noteOn) {
      owner[key] = object;
    } else if (type == kvmidi::noteOff) {
      // A note-off with no held note-on keeps the random object; a repeated note-on overwrote the
      // owner.
      if (auto found = owner.find(key); found != owner.end()) {
        object = found->second;
        owner.erase(found);
      }
    }
    targets.push_back(object);
  }
  return targets;
}

}  // namespace kvbench

/*
 * Builds seeded MIDI test streams with std::mt19937, so one seed and count always give the same
 * sequence, and feeds them to a HostedModule one message at a time. consistentStream tracks held
 * notes per channel and note so each note-off matches an earlier note-on; randomStream alternates
 * status-byte words with arbitrary words at arbitrary timestamps.
 */
#include "midi_streams.h"

#include <random>

#include "midi.h"

namespace kvhost::validate {

std::vector<Timed> consistentStream(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Timed> out;
  std::vector<unsigned> held;  // channel | note << 8
  std::vector<bool> isHeld(16 * 128, false);
  int32_t t = 0;
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  while (out.size() < count) {
    t += static_cast<int32_t>(pick(300));
    const unsigned roll = pick(100);
    // About 45% of rolls start a note, 45% release one and 10% send another channel message; with
    // nothing held a note always starts, and a note already held is skipped without a message so
    // the loop rolls again.
    if (roll < 45 || held.empty()) {
      const unsigned channel = pick(16), note = 1 + pick(127);
      if (isHeld[channel * 128 + note]) continue;
      isHeld[channel * 128 + note] = true;
      held.push_back(channel | note << 8);
      out.push_back({t, kvmidi::noteOnMessage(channel, note, 1 + pick(127))});
    } else if (roll < 90) {
      const size_t i = pick(static_cast<unsigned>(held.size()));
      const unsigned which = held[i];
      held.erase(held.begin() + static_cast<ptrdiff_t>(i));
      isHeld[(which & 0xF) * 128 + (which >> 8)] = false;
      out.push_back({t, kvmidi::noteOffMessage(which & 0xF, which >> 8, pick(128))});
    } else {
      static const unsigned kTypes[] = {kvmidi::polyPressure, kvmidi::controlChange,
                                        kvmidi::programChange, kvmidi::channelPressure,
                                        kvmidi::pitchBend};
      const unsigned type = kTypes[pick(5)];
      const unsigned d2 = kvmidi::dataByteCount(type) == 1 ? 0 : pick(128);
      out.push_back({t, kvmidi::channelMessage(type, pick(16), pick(128), d2)});
    }
  }
  // count limits only the loop; these note-offs for notes still held come after it, so the stream
  // can be longer than count.
  for (unsigned which : held)
    out.push_back({t += 10, kvmidi::noteOffMessage(which & 0xF, which >> 8)});
  return out;
}

std::vector<Timed> randomStream(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Timed> out;
  for (size_t i = 0; i < count; ++i) {
    const auto timestamp = static_cast<int32_t>(rng());
    auto word = static_cast<MidiMessage>(rng());
    // Even positions keep the upper three bytes but force the low byte into the range 0x80 to
    // 0xFF.
    if (i % 2 == 0) word = (word & 0xFFFFFF00u) | (0x80u + (word & 0x7Fu));  // a status byte
    out.push_back({timestamp, word});
  }
  return out;
}

void feed(HostedModule& object, const std::vector<Timed>& stream) {
  for (const Timed& e : stream) {
    object.sendMidi(e.timestamp, e.message);
    object.deliverPostedEvents();
  }
}
}  // namespace kvhost::validate

#include "midi_streams.h"

#include <random>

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
    if (roll < 45 || held.empty()) {
      const unsigned channel = pick(16), note = 1 + pick(127);
      if (isHeld[channel * 128 + note]) continue;
      isHeld[channel * 128 + note] = true;
      held.push_back(channel | note << 8);
      out.push_back({t, 0x90u | channel | note << 8 | (1 + pick(127)) << 16});
    } else if (roll < 90) {
      const size_t i = pick(static_cast<unsigned>(held.size()));
      const unsigned which = held[i];
      held.erase(held.begin() + static_cast<ptrdiff_t>(i));
      isHeld[(which & 0xF) * 128 + (which >> 8)] = false;
      out.push_back({t, 0x80u | which | pick(128) << 16});
    } else {
      static const unsigned kTypes[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
      const unsigned type = kTypes[pick(5)];
      const unsigned d2 = (type == 0xC0 || type == 0xD0) ? 0 : pick(128);
      out.push_back({t, type | pick(16) | pick(128) << 8 | d2 << 16});
    }
  }
  for (unsigned which : held) out.push_back({t += 10, 0x80u | which});
  return out;
}

std::vector<Timed> randomStream(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Timed> out;
  for (size_t i = 0; i < count; ++i) {
    const auto timestamp = static_cast<int32_t>(rng());
    auto word = static_cast<MidiMessage>(rng());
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

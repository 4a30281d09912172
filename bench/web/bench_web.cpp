// kv_bench_web: the cost of one MIDI event in the web engine, built twice
// from this one source, natively and to WebAssembly (run in Node), so that
// scripts/bench-web.sh can set the two side by side. Both builds play the
// same stream (bench/streams.h, 65,536 events) through every module linked
// in, in the same loop:
//
//   event entry  the module's event entry called straight, with the host
//                callback of `make bench`, which only counts (bench_host.h)
//   live player  engine.js's live path without the JavaScript: each event
//                one LivePlayer::send at its own time, through the
//                real-time engine, with what the module sends written out
//
// Prints one line per module and path: "<module>\t<path>\t<ns per event>",
// the median of the repetitions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "live_player.h"
#include "midi.h"
#include "module_registry.h"
#include "streams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPasses = 8;  // the stream played this often in one repetition
constexpr double kRate = 48000.0;

// The median of `repetitions` timings of `play`, in ns per event.
template <typename Play>
double nsPerEvent(int repetitions, size_t events, Play&& play) {
  std::vector<double> times;
  play();  // warm up
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    play();
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    times.push_back(took.count() / static_cast<double>(events));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double eventEntry(kvbench::Library& modules, int32_t module, const std::vector<KVEvent>& stream,
                  int repetitions) {
  KVModuleDescriptor* descriptor = modules.makeOpen(module);
  if (descriptor == nullptr) return -1.0;
  const uint64_t sentBefore = kvbench::counters.sent;
  const KVEventEntry entry = descriptor->event;
  void* const object = descriptor->object;
  const double ns = nsPerEvent(repetitions, stream.size() * kPasses, [&] {
    for (int pass = 0; pass < kPasses; ++pass)
      for (const KVEvent& event : stream) entry(object, &event);
  });
  kvbench::Library::close(descriptor);
  return kvbench::counters.sent == sentBefore ? -1.0 : ns;
}

double livePlayer(int32_t module, const std::vector<KVEvent>& stream, int repetitions) {
  std::string error;
  const auto player = kvweb::LivePlayer::make(module, kRate, error);
  if (!player) return -1.0;
  // The stream's messages as bytes, and its length in ms, so that every
  // pass plays on from where the one before ended.
  struct Input {
    uint8_t bytes[3];
    uint8_t size;
    double timeMs;
  };
  std::vector<Input> inputs;
  for (const KVEvent& event : stream) {
    const auto message = static_cast<uint32_t>(event.data);
    inputs.push_back({{static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                       static_cast<uint8_t>(message >> 16)},
                      static_cast<uint8_t>(kvmidi::wireLength(message)),
                      event.timestamp * 1000.0 / kRate});
  }
  const double length = inputs.back().timeMs + 1.0;
  double start = 0.0;
  size_t written = 0;
  const double ns = nsPerEvent(repetitions, stream.size() * kPasses, [&] {
    for (int pass = 0; pass < kPasses; ++pass) {
      for (const Input& input : inputs)
        written += player->send(input.bytes, input.size, start + input.timeMs);
      start += length;
    }
  });
  return written == 0 ? -1.0 : ns;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::vector<KVEvent> stream = kvbench::mixedStream(std::size_t{1} << 16, 2025);
  const std::unique_ptr<kvbench::Library> modules =
      kvbench::Library::linked("kv_bench_web", &kvRegistryModuleProperties, &kvRegistryMakeModule);
  for (int32_t module = 0; module < kvModuleTypeCount(); ++module) {
    const char* name = kvModuleTypeAt(module)->name;
    std::printf("%s\tevent entry\t%.2f\n", name, eventEntry(*modules, module, stream, repetitions));
    std::printf("%s\tlive player\t%.2f\n", name, livePlayer(module, stream, repetitions));
  }
  // Folds what the modules sent into the output, so that no call is dead.
  std::printf("# checksum %u\n", kvbench::counters.checksum);
  return 0;
}

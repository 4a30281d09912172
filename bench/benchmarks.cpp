// The cost of one MIDI event: from the host's call into a module's event entry
// until the module's last message has reached the host callback. Each case
// drives a built module library through its descriptor, with a host callback
// that only counts, and reports items (events) per second; scripts/bench.sh
// turns them into nanoseconds per event and the ratio to the pass-through
// module measured in the same run.
//
// Benchmark names are "<module>|<case>|<pass-through case>": the script splits
// them and divides each case by the pass-through case named last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "midi.h"
#include "streams.h"

namespace {

using kvbench::counters;
using kvbench::Library;

constexpr int32_t modeHighest = 1;
constexpr int32_t modeLowest = 2;
constexpr int32_t noMode = 0;  // leave the Mode pin at its default

KVEvent midi(uint32_t status, uint32_t note, uint32_t velocity) {
  KVEvent event{};
  event.type = kvEventMidi;
  event.data = static_cast<int32_t>(kvmidi::message(status, note, velocity));
  return event;
}

// Reports events per second and how many messages each event sent.
void finish(benchmark::State& state, std::size_t eventsPerIteration) {
  const double events =
      static_cast<double>(state.iterations()) * static_cast<double>(eventsPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["sent_per_event"] = static_cast<double>(counters.sent) / events;
  benchmark::DoNotOptimize(counters.checksum);
}

// Makes and opens an object, with the Mode pin set when `mode` is not noMode.
KVModuleDescriptor* makeObject(benchmark::State& state, Library& library, int32_t mode) {
  KVModuleDescriptor* descriptor = library.makeOpen();
  if (descriptor == nullptr) {
    state.SkipWithError("makeModule refused");
    return nullptr;
  }
  if (mode != noMode && !Library::setPin(descriptor, "Mode", mode)) {
    state.SkipWithError("the module has no Mode pin");
    Library::close(descriptor);
    return nullptr;
  }
  return descriptor;
}

// The floor of the floor: the counting callback called directly, once per
// event, through a pointer the compiler cannot see through.
void directCallback(benchmark::State& state, const std::vector<KVEvent>& stream) {
  KVHostCallback callback = &kvbench::countingHost;
  KVModuleDescriptor descriptor{};
  counters = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(callback);
    for (const KVEvent& event : stream) {
      callback(&descriptor, hostSendMidi, 1, event.data, kvTimestampToPointer(event.timestamp),
               0.0f);
    }
  }
  finish(state, stream.size());
}

// A stream through one object, replayed whole in every iteration.
void oneObject(benchmark::State& state, Library& library, int32_t mode,
               const std::vector<KVEvent>& stream) {
  KVModuleDescriptor* descriptor = makeObject(state, library, mode);
  if (descriptor == nullptr) return;
  const KVEventEntry entry = descriptor->event;
  void* const object = descriptor->object;
  for (const KVEvent& event : stream) entry(object, &event);  // warm up
  counters = {};
  for (auto _ : state) {
    for (const KVEvent& event : stream) entry(object, &event);
  }
  finish(state, stream.size());
  Library::close(descriptor);
}

// rv_Solonote's worst case: the sounding note is released while `held` other
// notes stay down, and pressed again, so every iteration is one release that
// re-sounds the next note by priority and one press that takes the sound
// back. The other notes lie as far from the sounding one as the table allows
// (under Highest the sounding note is 199 and the others 0, 1, 2 ...; under
// Lowest it is 1 and the others 199, 198, ..., then 0), so a search that
// walks from the sounding note has the longest way to go.
void releaseWithHeld(benchmark::State& state, Library& library, int32_t mode, int32_t held) {
  KVModuleDescriptor* descriptor = makeObject(state, library, mode);
  if (descriptor == nullptr) return;
  const KVEventEntry entry = descriptor->event;
  void* const object = descriptor->object;

  const uint32_t sounding = mode == modeHighest ? 199 : 1;
  std::vector<uint32_t> others;
  if (mode == modeHighest) {
    for (uint32_t note = 0; note < 199; ++note) others.push_back(note);
  } else {
    for (uint32_t note = 199; note >= 2; --note) others.push_back(note);
    others.push_back(0);
  }
  others.resize(static_cast<std::size_t>(held));
  for (uint32_t note : others) {
    const KVEvent press = midi(kvmidi::noteOn, note, 90);
    entry(object, &press);
  }
  const KVEvent press = midi(kvmidi::noteOn, sounding, 100);
  const KVEvent release = midi(kvmidi::noteOff, sounding, 0);
  entry(object, &press);

  counters = {};
  for (auto _ : state) {
    entry(object, &release);
    entry(object, &press);
  }
  finish(state, 2);
  Library::close(descriptor);
}

// The stream spread over many objects: every event goes to the object the
// spread chose for it, through that object's descriptor, as a host with many
// objects delivers them.
void manyObjects(benchmark::State& state, Library& library, int32_t mode,
                 const std::vector<KVEvent>& stream, uint32_t objectCount) {
  std::vector<KVModuleDescriptor*> objects;
  objects.reserve(objectCount);
  for (uint32_t i = 0; i < objectCount; ++i) {
    KVModuleDescriptor* descriptor = makeObject(state, library, mode);
    if (descriptor == nullptr) break;
    objects.push_back(descriptor);
  }
  if (objects.size() == objectCount) {
    const std::vector<uint32_t> spread = kvbench::spreadOverObjects(stream, objectCount, 77);
    std::vector<KVModuleDescriptor*> route;
    route.reserve(stream.size());
    for (uint32_t target : spread) route.push_back(objects[target]);

    for (std::size_t i = 0; i < stream.size(); ++i) route[i]->event(route[i]->object, &stream[i]);
    counters = {};
    for (auto _ : state) {
      for (std::size_t i = 0; i < stream.size(); ++i) {
        KVModuleDescriptor* const descriptor = route[i];
        descriptor->event(descriptor->object, &stream[i]);
      }
    }
    finish(state, stream.size());
  }
  for (KVModuleDescriptor* descriptor : objects) Library::close(descriptor);
}

std::unique_ptr<Library> loadModule(const std::string& path) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (library == nullptr) std::fprintf(stderr, "left out: %s\n", error.c_str());
  return library;
}

std::string name(const std::string& module, const std::string& scenario,
                 const std::string& floorCase) {
  return module + "|" + scenario + "|" + floorCase;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // One stream for every case: long enough that no branch predictor learns
  // it by heart across replays, as none would learn a player's input.
  static const std::vector<KVEvent> stream = kvbench::mixedStream(std::size_t{1} << 16, 2025);

  // KV_BENCH_MODULE_DIR in the environment names a folder with other builds
  // of the four libraries, to try a change to a module or to the framework.
  const char* otherDirectory = std::getenv("KV_BENCH_MODULE_DIR");
  const std::string modules = otherDirectory != nullptr ? otherDirectory : KV_MODULE_DIR;
  const std::string floor = otherDirectory != nullptr ? otherDirectory : KV_BENCH_MODULE_DIR;
  const std::unique_ptr<Library> passthrough = loadModule(floor + "/kv_bench_passthrough.so");
  const std::unique_ptr<Library> passthroughTwice = loadModule(floor + "/kv_bench_passthrough2.so");
  const std::unique_ptr<Library> keyrange = loadModule(modules + "/rv_Keyrange.so");
  const std::unique_ptr<Library> sixteenway = loadModule(modules + "/rv_Sixteenway.so");
  const std::unique_ptr<Library> solonote = loadModule(modules + "/rv_Solonote.so");
  if (passthrough == nullptr) return 1;

  // Names are "<module>|<case>|<the pass-through case it is compared with>".
  const std::string mixed = "mixed stream";
  const std::string pair = "release, re-press";
  benchmark::RegisterBenchmark(name("callback only", "direct call", mixed).c_str(), directCallback,
                               std::cref(stream));
  benchmark::RegisterBenchmark(name("pass-through", mixed, mixed).c_str(), oneObject,
                               std::ref(*passthrough), noMode, std::cref(stream));
  benchmark::RegisterBenchmark(name("pass-through", pair, pair).c_str(), releaseWithHeld,
                               std::ref(*passthrough), noMode, 0);
  if (passthroughTwice) {
    // Not the floor: what two messages per event cost on this framework, for
    // rv_Solonote's release cases, which answer every event with two.
    benchmark::RegisterBenchmark(name("pass-through, 2 out", pair, pair).c_str(), releaseWithHeld,
                                 std::ref(*passthroughTwice), noMode, 0);
  }
  if (keyrange) {
    benchmark::RegisterBenchmark(name("rv_Keyrange", mixed, mixed).c_str(), oneObject,
                                 std::ref(*keyrange), noMode, std::cref(stream));
  }
  if (sixteenway) {
    benchmark::RegisterBenchmark(name("rv_Sixteenway", mixed, mixed).c_str(), oneObject,
                                 std::ref(*sixteenway), noMode, std::cref(stream));
  }
  if (solonote) {
    for (int32_t mode : {modeHighest, modeLowest}) {
      const std::string priority = mode == modeHighest ? "Highest, " : "Lowest, ";
      benchmark::RegisterBenchmark(name("rv_Solonote", priority + mixed, mixed).c_str(), oneObject,
                                   std::ref(*solonote), mode, std::cref(stream));
      for (int32_t held : {0, 10, 100, 199}) {
        const std::string scenario =
            priority + "release, " + std::to_string(held) + " held, re-press";
        benchmark::RegisterBenchmark(name("rv_Solonote", scenario, pair).c_str(), releaseWithHeld,
                                     std::ref(*solonote), mode, held);
      }
    }
  }

  struct Spread {
    const char* module;
    Library* library;
    int32_t mode;
  };
  const Spread spreads[] = {{"pass-through", passthrough.get(), noMode},
                            {"rv_Keyrange", keyrange.get(), noMode},
                            {"rv_Sixteenway", sixteenway.get(), noMode},
                            {"rv_Solonote", solonote.get(), modeHighest}};
  for (uint32_t count : {1u, 100u, 10000u}) {
    const std::string objects = std::to_string(count) + (count == 1 ? " object" : " objects");
    for (const Spread& spread : spreads) {
      if (spread.library == nullptr) continue;
      const std::string scenario = (spread.mode == modeHighest ? "Highest, " : "") + objects;
      benchmark::RegisterBenchmark(name(spread.module, scenario, objects).c_str(), manyObjects,
                                   std::ref(*spread.library), spread.mode, std::cref(stream),
                                   count);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

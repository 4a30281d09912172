// The cost of one MIDI event through an LV2 plug-in, as a DAW pays it: our
// three plug-ins and their nearest x42 midifilter counterparts (keysplit,
// channelmap, monolegato), each loaded through liblilv from its installed
// bundle and run block by block (256 frames at 48,000 Hz) over the same
// mixed stream. ns per event is the time of a run() divided by the events
// it was given; the input sequence is copied in and the output room reset
// before each run, for both alike. Allocations during the runs are counted
// (the replaced operator new and malloc), reported per run(), and the heap an
// instance holds once instantiated (told bufsz:maxBlockLength 256, as a DAW
// running 256-frame blocks does) and activated, from glibc's mallinfo2.
//
// Beside the mixed stream, rv_Keyrange, keysplit and passthru also run over
// the notes of that stream alone (rv_Keyrange sends every controller to all
// five zones, so its cost per event depends on the mix).
//
// Names are "<plug-in>|<counterpart, - or floor>|<stream>": scripts/bench_table.py
// pairs them. `--instructions=NAME` runs no benchmark: it plays case NAME
// over the whole stream once to warm up and once more, each run() of that
// pass through countedRun, and prints the events of that pass, for callgrind
// to count the instructions of those run() calls alone
// (--toggle-collect='*countedRun(*').
#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "counting_allocator.h"
#include "lv2_host.h"
#include "lv2_ports.h"
#include "midi.h"
#include "streams.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr double kRate = 48000.0;
constexpr uint32_t kRoom = 65536;  // bytes in every atom port's buffer after its header

const kvlv2test::Lv2World* world = nullptr;
kvlv2test::UridMap urids;

// The stream cut into blocks, each an input sequence ready to copy.
struct Block {
  std::vector<uint64_t> sequence;  // LV2_Atom_Sequence, 8-byte aligned
  size_t events = 0;
};

// The streams: the mixed one, and its notes alone.
enum class Stream { mixed, notes };

std::vector<Block> makeBlocks(Stream kind) {
  const LV2_URID midiEvent = urids(LV2_MIDI__MidiEvent);
  const LV2_URID sequenceType = urids(LV2_ATOM__Sequence);
  std::vector<KVEvent> stream = kvbench::mixedStream(std::size_t{1} << 16, 2025);
  if (kind == Stream::notes)
    std::erase_if(stream, [](const KVEvent& event) {
      return !kvmidi::isNote(static_cast<MidiMessage>(event.data));
    });
  std::vector<Block> blocks;
  std::vector<uint64_t> room((sizeof(LV2_Atom) + kRoom) / 8, 0);
  auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(room.data());
  size_t next = 0;
  for (int64_t start = 0; next < stream.size(); start += kBlock) {
    kvlv2test::clearSequence(sequence, sequenceType);
    Block block;
    for (; next < stream.size() && stream[next].timestamp < start + kBlock; ++next) {
      const auto message = static_cast<MidiMessage>(stream[next].data);
      const uint8_t body[] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                              static_cast<uint8_t>(message >> 16)};
      const uint32_t size = kvmidi::wireLength(message);
      if (size != 0 && kvlv2test::appendEvent(sequence, kRoom, stream[next].timestamp - start,
                                              midiEvent, body, size))
        ++block.events;
    }
    const size_t words = (sizeof(LV2_Atom) + sequence->atom.size) / 8;
    block.sequence.assign(room.data(), room.data() + words);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

const std::vector<Block>& blocks(Stream kind) {
  static const std::vector<Block> mixed = makeBlocks(Stream::mixed);
  static const std::vector<Block> notes = makeBlocks(Stream::notes);
  return kind == Stream::notes ? notes : mixed;
}

// The heap in use: glibc's arenas and its blocks of their own (large
// allocations are mapped apart from the arenas).
double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// One instance with every port connected: atom ports to 64 KB buffers,
// controls to their defaults.
class Instance {
 public:
  explicit Instance(const std::string& uri) : lv2_(*world, uri, urids, kRate, kBlock) {
    const double before = heapInUse();
    const bool made = lv2_.instantiate();
    const double instantiated = heapInUse();
    if (!made) return;
    lv2_.connectPorts(kRoom);
    input_ = lv2_.atomInput();
    const double connected = heapInUse();  // the host's buffers, made meanwhile, left out
    lv2_.activate();
    heldBytes_ = heapInUse() - connected + instantiated - before;
  }
  bool ready() const { return input_ != nullptr; }
  // The heap the plug-in took at instantiate and activate.
  double heldBytes() const { return heldBytes_; }

  void run(const Block& block) {
    prepare(block);
    lv2_.run(kBlock);
  }
  // The input copied in and the output room offered, ready for run().
  void prepare(const Block& block) {
    std::memcpy(input_->buffer.data(), block.sequence.data(), block.sequence.size() * 8);
    lv2_.offerRoom(kRoom);
  }
  kvlv2test::Lv2Instance& lv2() { return lv2_; }

 private:
  kvlv2test::Lv2Instance lv2_;
  kvlv2test::Lv2Instance::Port* input_ = nullptr;
  double heldBytes_ = 0;
};

// One case: a plug-in and the stream it plays.
struct Case {
  std::string uri;
  Stream stream;
};

void perEvent(benchmark::State& state, const Case& which) {
  Instance instance(which.uri);
  if (!instance.ready()) {
    state.SkipWithError(("cannot instantiate " + which.uri).c_str());
    return;
  }
  const std::vector<Block>& all = blocks(which.stream);
  for (const Block& block : all) instance.run(block);  // warm up
  size_t next = 0, events = 0, runs = 0;
  kvalloc::startCounting();
  for (auto _ : state) {
    const Block& block = all[next];
    instance.run(block);
    events += block.events;
    ++runs;
    next = next + 1 == all.size() ? 0 : next + 1;
  }
  const kvalloc::Counts counts = kvalloc::stopCounting();
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["allocations_per_run"] =
      static_cast<double>(counts.allocations) / static_cast<double>(std::max<size_t>(runs, 1));
  state.counters["instance_kib"] = instance.heldBytes() / 1024.0;
}

// One pass over `all`, each run() through countedRun, which callgrind
// counts alone: the preparation of each block is left out.
[[gnu::noinline]] void countedRun(kvlv2test::Lv2Instance& lv2) { lv2.run(kBlock); }
[[gnu::noinline]] size_t countedRuns(Instance& instance, const std::vector<Block>& all) {
  size_t events = 0;
  for (const Block& block : all) {
    instance.prepare(block);
    countedRun(instance.lv2());
    events += block.events;
  }
  return events;
}

// Every case by name, in the order the table lists them.
std::vector<std::pair<std::string, Case>> cases() {
  const std::string x42 = "http://gareus.org/oss/lv2/midifilter#";
  std::vector<std::pair<std::string, Case>> all;
  const std::pair<const char*, const char*> pairs[] = {
      {"rv_Solonote", "monolegato"}, {"rv_Sixteenway", "channelmap"}, {"rv_Keyrange", "keysplit"}};
  for (const auto& [module, counterpart] : pairs) {
    // rv_Keyrange's cost depends on the mix: its notes alone too, first.
    const bool both = std::string(module) == "rv_Keyrange";
    for (const Stream stream :
         both ? std::vector{Stream::notes, Stream::mixed} : std::vector{Stream::mixed}) {
      const std::string suffix = stream == Stream::notes ? "|notes" : "|mixed";
      all.push_back(
          {std::string(module) + "|" + counterpart + suffix, {kvlv2::pluginUri(module), stream}});
      all.push_back(
          {std::string("x42 ") + counterpart + "|-" + suffix, {x42 + counterpart, stream}});
    }
  }
  // What the host and a plug-in that only copies events cost: the floor.
  all.push_back({"x42 passthru|floor|mixed", {x42 + "passthru", Stream::mixed}});
  all.push_back({"x42 passthru|floor|notes", {x42 + "passthru", Stream::notes}});
  return all;
}

// --instructions=NAME: case NAME over the whole stream, once to warm up and
// once counted; prints "events N".
int countInstructions(const std::string& name) {
  for (const auto& [caseName, which] : cases()) {
    if (caseName != name) continue;
    Instance instance(which.uri);
    if (!instance.ready()) {
      std::fprintf(stderr, "cannot instantiate %s\n", which.uri.c_str());
      return 1;
    }
    const std::vector<Block>& stream = blocks(which.stream);
    for (const Block& block : stream) instance.run(block);
    std::printf("events %zu\n", countedRuns(instance, stream));
    return 0;
  }
  std::fprintf(stderr, "no case '%s'\n", name.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string counting = "--instructions=";
  std::string counted;
  if (argc == 2 && std::strncmp(argv[1], counting.c_str(), counting.size()) == 0) {
    counted = argv[1] + counting.size();
  } else {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  }
  const kvlv2test::Lv2World loaded;  // LV2_PATH: our bundle's folder and the system's
  world = &loaded;
  if (!counted.empty()) return countInstructions(counted);

  blocks(Stream::mixed);
  for (const auto& [name, which] : cases())
    benchmark::RegisterBenchmark(name.c_str(), perEvent, which);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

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
// Names are "<plug-in>|<counterpart, - or floor>|<stream>": scripts/bench-lv2.sh
// pairs them. `--instructions=NAME` runs no benchmark: it plays case NAME
// over the whole stream once to warm up and once more, each run() of that
// pass through countedRun, and prints the events of that pass, for callgrind
// to count the instructions of those run() calls alone
// (--toggle-collect='*countedRun(*').
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "lv2_ports.h"
#include "midi.h"
#include "streams.h"
#include "urid_map.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr double kRate = 48000.0;

using kvlv2test::UridMap;

LilvWorld* world = nullptr;
UridMap urids;

// The stream cut into blocks, each an input sequence ready to copy.
struct Block {
  std::vector<uint64_t> sequence;  // LV2_Atom_Sequence, 8-byte aligned
  size_t events = 0;
};

// The streams: the mixed one, and its notes alone.
enum class Stream { mixed, notes };

std::vector<Block> makeBlocks(Stream kind) {
  const LV2_URID midiEvent = UridMap::lookup(&urids, LV2_MIDI__MidiEvent);
  const LV2_URID sequenceType = UridMap::lookup(&urids, LV2_ATOM__Sequence);
  std::vector<KVEvent> stream = kvbench::mixedStream(std::size_t{1} << 16, 2025);
  if (kind == Stream::notes)
    std::erase_if(stream, [](const KVEvent& event) {
      return !kvmidi::isNote(static_cast<MidiMessage>(event.data));
    });
  std::vector<Block> blocks;
  size_t next = 0;
  for (int64_t start = 0; next < stream.size(); start += kBlock) {
    std::vector<uint8_t> bytes(sizeof(LV2_Atom_Sequence), 0);
    Block block;
    for (; next < stream.size() && stream[next].timestamp < start + kBlock; ++next) {
      const auto message = static_cast<MidiMessage>(stream[next].data);
      const uint32_t size = kvmidi::wireLength(message);
      if (size == 0) continue;
      LV2_Atom_Event event{};
      event.time.frames = stream[next].timestamp - start;
      event.body.size = size;
      event.body.type = midiEvent;
      const auto* head = reinterpret_cast<const uint8_t*>(&event);
      bytes.insert(bytes.end(), head, head + sizeof event);
      for (uint32_t b = 0; b < 8; ++b)
        bytes.push_back(b < size ? static_cast<uint8_t>(message >> (8 * b)) : 0);
      ++block.events;
    }
    LV2_Atom_Sequence header{};
    header.atom.type = sequenceType;
    header.atom.size = static_cast<uint32_t>(bytes.size() - sizeof(LV2_Atom));
    std::memcpy(bytes.data(), &header, sizeof header);
    block.sequence.assign(bytes.size() / 8 + 1, 0);
    std::memcpy(block.sequence.data(), bytes.data(), bytes.size());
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
  explicit Instance(const std::string& uri) {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    if (plugin == nullptr) return;
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    static constexpr int32_t maxBlock = kBlock;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::lookup(&urids, LV2_BUF_SIZE__maxBlockLength),
         sizeof(int32_t), UridMap::lookup(&urids, LV2_ATOM__Int), &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, nullptr};
    const double before = heapInUse();
    instance_ = lilv_plugin_instantiate(plugin, kRate, features);
    instantiated_ = heapInUse();
    if (instance_ == nullptr) return;
    LilvNode* atomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    controls_.assign(count, 0.0f);
    for (uint32_t i = 0; i < count; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      if (lilv_port_is_a(plugin, port, atomPort)) {
        auto& buffer = buffers_.emplace_back(kRoom / 8 + 1, 0);
        if (lilv_port_is_a(plugin, port, inputPort)) {
          input_ = buffer.data();
        } else {
          outputs_.push_back(buffer.data());
        }
        lilv_instance_connect_port(instance_, i, buffer.data());
      } else {
        LilvNode* value = nullptr;
        lilv_port_get_range(plugin, port, &value, nullptr, nullptr);
        controls_[i] = value != nullptr ? lilv_node_as_float(value) : 0.0f;
        lilv_node_free(value);
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      }
    }
    lilv_node_free(atomPort);
    lilv_node_free(inputPort);
    const double connected = heapInUse();  // the host's buffers, made meanwhile, left out
    lilv_instance_activate(instance_);
    heldBytes_ = heapInUse() - connected + instantiated_ - before;
  }
  ~Instance() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
  }
  bool ready() const { return instance_ != nullptr && input_ != nullptr; }
  // The heap the plug-in took at instantiate and activate.
  double heldBytes() const { return heldBytes_; }

  void run(const Block& block) {
    prepare(block);
    lilv_instance_run(instance_, kBlock);
  }
  // The input copied in and the output room reset, ready for run().
  void prepare(const Block& block) {
    std::memcpy(input_, block.sequence.data(), block.sequence.size() * 8);
    for (uint64_t* out : outputs_) reinterpret_cast<LV2_Atom*>(out)->size = kRoom;
  }
  LilvInstance* instance() const { return instance_; }

 private:
  static constexpr uint32_t kRoom = 65536;
  LilvInstance* instance_ = nullptr;
  std::vector<std::vector<uint64_t>> buffers_;
  uint64_t* input_ = nullptr;
  std::vector<uint64_t*> outputs_;
  std::vector<float> controls_;
  double instantiated_ = 0;  // heap in use right after instantiate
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
[[gnu::noinline]] void countedRun(LilvInstance* instance) { lilv_instance_run(instance, kBlock); }
[[gnu::noinline]] size_t countedRuns(Instance& instance, const std::vector<Block>& all) {
  size_t events = 0;
  for (const Block& block : all) {
    instance.prepare(block);
    countedRun(instance.instance());
    events += block.events;
  }
  return events;
}

// Every case by name.
std::map<std::string, Case> cases() {
  const std::string x42 = "http://gareus.org/oss/lv2/midifilter#";
  std::map<std::string, Case> all;
  const std::pair<const char*, const char*> pairs[] = {
      {"rv_Keyrange", "keysplit"}, {"rv_Sixteenway", "channelmap"}, {"rv_Solonote", "monolegato"}};
  for (const auto& [module, counterpart] : pairs) {
    all[std::string(module) + "|" + counterpart + "|mixed"] = {kvlv2::pluginUri(module),
                                                               Stream::mixed};
    all[std::string("x42 ") + counterpart + "|-|mixed"] = {x42 + counterpart, Stream::mixed};
  }
  all["rv_Keyrange|keysplit|notes"] = {kvlv2::pluginUri("rv_Keyrange"), Stream::notes};
  all["x42 keysplit|-|notes"] = {x42 + "keysplit", Stream::notes};
  // What the host and a plug-in that only copies events cost: the floor.
  all["x42 passthru|floor|mixed"] = {x42 + "passthru", Stream::mixed};
  all["x42 passthru|floor|notes"] = {x42 + "passthru", Stream::notes};
  return all;
}

// --instructions=NAME: case NAME over the whole stream, once to warm up and
// once counted; prints "events N".
int countInstructions(const std::string& name) {
  const auto all = cases();
  const auto found = all.find(name);
  if (found == all.end()) {
    std::fprintf(stderr, "no case '%s'\n", name.c_str());
    return 1;
  }
  Instance instance(found->second.uri);
  if (!instance.ready()) {
    std::fprintf(stderr, "cannot instantiate %s\n", found->second.uri.c_str());
    return 1;
  }
  const std::vector<Block>& stream = blocks(found->second.stream);
  for (const Block& block : stream) instance.run(block);
  std::printf("events %zu\n", countedRuns(instance, stream));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string counting = "--instructions=";
  std::string counted;
  if (argc == 2 && std::strncmp(argv[1], counting.c_str(), counting.size()) == 0)
    counted = argv[1] + counting.size();
  else
    benchmark::Initialize(&argc, argv);
  if (counted.empty() && benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  world = lilv_world_new();
  lilv_world_load_all(world);  // LV2_PATH: our bundle's folder and the system's
  int status = 0;
  if (!counted.empty()) {
    status = countInstructions(counted);
  } else {
    blocks(Stream::mixed);
    for (const auto& [name, which] : cases())
      benchmark::RegisterBenchmark(name.c_str(), perEvent, which);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  lilv_world_free(world);
  return status;
}

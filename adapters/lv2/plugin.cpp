// The LV2 plug-ins: every module linked into this binary, each behind one
// LV2_Descriptor, played by the host library's real-time engine. The only
// export is lv2_descriptor.
//
// run() reads the settings' control ports (rounded, clamped, written only
// when they change), hands the input sequence's MIDI events to the engine
// at their frames (only well-formed ones reach the module) and writes what
// the engine gives back for this block into the output sequences, each
// event whole or not at all. A message due in a later block (rv_Solonote's
// delayed note-on) waits in the engine and leaves in the run() that covers
// its frame. Nothing is allocated, locked or waited for in run().
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lv2_ports.h"
#include "module_base.h"
#include "module_registry.h"
#include "realtime_engine.h"
#include "reference_host.h"

static_assert(std::endian::native == std::endian::little, "atom bodies are written little-endian");

namespace {

using kvlv2::Lv2Port;

// The bytes an event of a MIDI message takes in a sequence: the event header
// and the message, padded to 8 bytes.
uint32_t eventBytes(uint32_t size) noexcept {
  return static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + lv2_atom_pad_size(size);
}

// An output sequence being filled, within the room the host gave it.
struct OutSequence {
  LV2_Atom_Sequence* atom = nullptr;
  uint32_t capacity = 0;  // bytes of body the host made room for
  // Starts an empty sequence; false when not even its header fits.
  bool begin(void* buffer, LV2_URID sequenceType) noexcept {
    atom = static_cast<LV2_Atom_Sequence*>(buffer);
    if (atom == nullptr) return false;
    capacity = atom->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) {
      atom->atom.size = 0;
      atom = nullptr;
      return false;
    }
    atom->atom.type = sequenceType;
    atom->atom.size = sizeof(LV2_Atom_Sequence_Body);
    atom->body.unit = 0;
    atom->body.pad = 0;
    return true;
  }
  // One MIDI message of `size` bytes (1 to 3, so its padded body is one
  // 8-byte word) from the low bytes of `message`.
  bool append(uint32_t frame, MidiMessage message, uint32_t size, LV2_URID type) noexcept {
    constexpr uint32_t bytes = sizeof(LV2_Atom_Event) + sizeof(uint64_t);
    if (atom == nullptr || capacity - atom->atom.size < bytes) return false;
    // The event goes where the sequence ends, in the host's buffer beyond the
    // record the header file declares (the compiler cannot know its room).
    uint8_t* at = reinterpret_cast<uint8_t*>(atom) + sizeof(LV2_Atom) + atom->atom.size;
    LV2_Atom_Event event{};
    event.time.frames = frame;
    event.body.size = size;
    event.body.type = type;
    // Little-endian, as every LV2 host here: the message's bytes in order,
    // then zeros.
    const uint64_t word = message & (0xFFFFFFu >> (8 * (3 - size)));
    std::memcpy(at, &event, sizeof event);
    std::memcpy(at + sizeof event, &word, sizeof word);
    atom->atom.size += bytes;
    return true;
  }
};

class Plugin {
 public:
  Plugin(int32_t typeIndex, double sampleRate, LV2_URID_Map* map)
      : typeIndex_(typeIndex), sampleRate_(sampleRate) {
    midiEvent_ = map->map(map->handle, LV2_MIDI__MidiEvent);
    sequence_ = map->map(map->handle, LV2_ATOM__Sequence);
    library_ = kvhost::ModuleLibrary::linked("rv-modules.lv2", &kvRegistryModuleProperties,
                                             &kvRegistryMakeModule);
  }

  // Makes the module and its engine; false when that fails.
  bool make() {
    engine_.reset();
    module_.reset();
    std::string error;
    module_ = kvhost::HostedModule::make(*library_, error, typeIndex_);
    if (!module_) return false;
    engine_ = std::make_unique<kvhost::RealTimeEngine>(*module_);
    ports_ = kvlv2::lv2Ports(*kvModuleTypeAt(typeIndex_), engine_->descriptions());
    buffers_.assign(ports_.size(), nullptr);
    applied_.assign(ports_.size(), std::numeric_limits<int32_t>::min());
    outputs_.assign(engine_->outputPins().size(), OutSequence{});
    outputPort_.assign(engine_->outputPins().size(), -1);
    for (const Lv2Port& port : ports_) {
      for (size_t o = 0; o < engine_->outputPins().size(); ++o)
        if (port.kind == Lv2Port::Kind::midiOut && engine_->outputPins()[o] == port.pin)
          outputPort_[o] = static_cast<int32_t>(port.index);
    }
    return true;
  }

  void connect(uint32_t port, void* data) noexcept {
    if (port < buffers_.size()) buffers_[port] = data;
  }

  // A fresh object: nothing held, nothing waiting, the settings read anew.
  void activate() {
    active_ = false;
    std::vector<void*> kept = buffers_;
    if (!make()) return;
    buffers_ = kept;
    engine_->start(static_cast<float>(sampleRate_), 1024);
    frame_ = 0;
    active_ = true;
  }

  void run(uint32_t frames) noexcept {
    if (!engine_ || !active_) return;
    if (frames > 0) engine_->setBlockSize(static_cast<int32_t>(frames));
    readControls();
    engine_->beginBlock(frame_, frames);
    for (size_t o = 0; o < outputs_.size(); ++o) {
      outputs_[o] = OutSequence{};
      if (outputPort_[o] >= 0)
        outputs_[o].begin(buffers_[static_cast<size_t>(outputPort_[o])], sequence_);
    }
    readInput(frames);
    engine_->endBlock([this](size_t port, uint32_t offset, MidiMessage message) {
      const uint32_t size = kvmidi::wireLength(message);
      if (size == 0) return false;  // no MIDI message: nothing to write
      return outputs_[port].append(offset, message, size, midiEvent_);
    });
    frame_ += frames;
  }

  void deactivate() noexcept { active_ = false; }

 private:
  // Settings are read at the start of each run: rounded, clamped, and
  // written only when they change.
  void readControls() noexcept {
    for (const Lv2Port& port : ports_) {
      if (port.kind != Lv2Port::Kind::control) continue;
      const auto* value = static_cast<const float*>(buffers_[port.index]);
      const int32_t wanted =
          value != nullptr ? kvlv2::controlValue(port, *value) : port.defaultValue;
      if (wanted == applied_[port.index]) continue;
      applied_[port.index] = wanted;
      engine_->setSetting(port.description, wanted);
    }
  }

  // The MIDI events of the input sequence, in frame order: an event before
  // an earlier one, or outside the block, is moved to the nearest frame that
  // keeps the order. Anything that is not a MIDI event is passed over, and
  // an event that runs past the sequence ends the reading.
  void readInput(uint32_t frames) noexcept {
    const Lv2Port* input = nullptr;
    for (const Lv2Port& port : ports_)
      if (port.kind == Lv2Port::Kind::midiIn) input = &port;
    if (input == nullptr || frames == 0) return;
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(buffers_[input->index]);
    if (sequence == nullptr || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
    const auto* at = reinterpret_cast<const uint8_t*>(&sequence->body);
    const uint8_t* end = at + sequence->atom.size;
    at += sizeof(LV2_Atom_Sequence_Body);
    uint32_t last = 0;
    while (static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Event)) {
      const auto* event = reinterpret_cast<const LV2_Atom_Event*>(at);
      const uint32_t size = event->body.size;
      if (size > static_cast<size_t>(end - at) - sizeof(LV2_Atom_Event)) break;
      if (event->body.type == midiEvent_) {
        const int64_t time = event->time.frames;
        uint32_t offset = time < 0 ? 0 : time >= frames ? frames - 1 : static_cast<uint32_t>(time);
        if (offset < last) offset = last;
        last = offset;
        engine_->input(offset, reinterpret_cast<const uint8_t*>(event + 1), size);
      }
      const size_t step = eventBytes(size);
      if (step > static_cast<size_t>(end - at)) break;
      at += step;
    }
  }

  int32_t typeIndex_;
  double sampleRate_;
  LV2_URID midiEvent_ = 0;
  LV2_URID sequence_ = 0;
  std::unique_ptr<kvhost::ModuleLibrary> library_;
  std::unique_ptr<kvhost::HostedModule> module_;
  std::unique_ptr<kvhost::RealTimeEngine> engine_;
  std::vector<Lv2Port> ports_;
  std::vector<void*> buffers_;
  std::vector<int32_t> applied_;      // per port: the setting last written
  std::vector<OutSequence> outputs_;  // per output port of the engine
  std::vector<int32_t> outputPort_;   // per output port of the engine: its LV2 port
  uint32_t frame_ = 0;                // the frame clock, from 0 at activate
  bool active_ = false;
};

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) noexcept;
void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept {
  static_cast<Plugin*>(handle)->connect(port, data);
}
void activate(LV2_Handle handle) noexcept {
  try {
    static_cast<Plugin*>(handle)->activate();
  } catch (...) {
    // Out of memory: the plug-in stays silent.
  }
}
void run(LV2_Handle handle, uint32_t frames) noexcept { static_cast<Plugin*>(handle)->run(frames); }
void deactivate(LV2_Handle handle) noexcept { static_cast<Plugin*>(handle)->deactivate(); }
void cleanup(LV2_Handle handle) noexcept { delete static_cast<Plugin*>(handle); }
const void* extensionData(const char*) noexcept { return nullptr; }

// One descriptor per module type, made on the first call, with its URI.
struct Descriptors {
  std::vector<std::string> uris;
  std::vector<LV2_Descriptor> list;
  Descriptors() {
    const int32_t count = kvModuleTypeCount();
    uris.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) uris.push_back(kvlv2::pluginUri(kvModuleTypeAt(i)->name));
    for (const std::string& uri : uris)
      list.push_back({uri.c_str(), instantiate, connectPort, activate, run, deactivate, cleanup,
                      extensionData});
  }
};

Descriptors* descriptors() noexcept {
  try {
    static Descriptors all;
    return &all;
  } catch (...) {
    return nullptr;
  }
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) noexcept {
  LV2_URID_Map* map = nullptr;
  for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i)
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
      map = static_cast<LV2_URID_Map*>(features[i]->data);
  Descriptors* all = descriptors();
  if (map == nullptr || all == nullptr || !(rate > 0.0)) return nullptr;
  for (size_t i = 0; i < all->list.size(); ++i) {
    if (&all->list[i] != descriptor) continue;
    try {
      auto plugin = std::make_unique<Plugin>(static_cast<int32_t>(i), rate, map);
      if (!plugin->make()) return nullptr;
      return plugin.release();
    } catch (...) {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  Descriptors* all = descriptors();
  if (all == nullptr || index >= all->list.size()) return nullptr;
  return &all->list[index];
}

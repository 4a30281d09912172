// The LV2 plug-ins: every module linked into this binary in each of its
// forms (lv2_ports.h), each behind one LV2_Descriptor, played by the host
// library's real-time engine. The only export is lv2_descriptor.
//
// run() first writes the note-offs owed from before the last activate (see
// below), then reads the settings' control ports (rounded, clamped, written
// only when they change), hands the input sequence's MIDI events to the
// engine at their frames (only well-formed ones reach the module) and writes
// what the engine gives back for this block into the output sequences, each
// event whole or not at all. A message due in a later block (rv_Solonote's
// delayed note-on) waits in the engine and leaves in the run() that covers
// its frame. Nothing is allocated, locked or waited for in run().
//
// The one-output forms: in the channels form the messages of output k leave
// on MIDI channel k; in the select form only the chosen output's messages
// leave, and the releases (and polyphonic pressure) of notes another output
// left sounding, so a note that started before the choice moved still ends
// on the synth that plays it.
//
// activate() after a deactivate() (a bypass, a new buffer size, a session
// reload) starts the module afresh. The notes the plug-in left sounding
// downstream are owed a note-off: they leave at frame 0 of the next run(),
// before anything else, over as many runs as the output room needs.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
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

using kvlv2::Lv2Form;
using kvlv2::Lv2Port;

// The engine's room for messages, from the longest block the host runs: four
// messages a frame, and never less than a note-off for every note of every
// channel (2,048, a host's panic) nor more than the engine's default.
kvhost::RealTimeEngine::Capacity capacityFor(uint32_t maxBlock) noexcept {
  kvhost::RealTimeEngine::Capacity capacity;
  const size_t most = capacity.block;
  capacity.block = std::clamp<size_t>(size_t{4} * maxBlock, 2048, most);
  capacity.pending = capacity.block;
  capacity.settings = 1;  // settings are written in run(), never queued
  return capacity;
}

// The bytes an event of a MIDI message takes in a sequence: the event header
// and the message, padded to 8 bytes.
size_t eventBytes(uint32_t size) noexcept {
  return sizeof(LV2_Atom_Event) + ((size_t{size} + 7) & ~size_t{7});
}

// The bytes of a message of 0 to 3 bytes.
constexpr std::array<MidiMessage, 4> messageMasks = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// An output sequence being filled, within the room the host gave it.
struct OutSequence {
  LV2_Atom_Sequence* atom = nullptr;
  uint32_t capacity = 0;  // bytes of body the host made room for; 0 without a sequence
  uint32_t used = 0;      // bytes of body written
  // Starts an empty sequence; false when not even its header fits.
  bool begin(void* buffer, LV2_URID sequenceType) noexcept {
    atom = static_cast<LV2_Atom_Sequence*>(buffer);
    capacity = 0;
    used = 0;
    if (atom == nullptr) return false;
    if (atom->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
      atom->atom.size = 0;
      atom = nullptr;
      return false;
    }
    capacity = atom->atom.size;
    used = sizeof(LV2_Atom_Sequence_Body);
    atom->atom.type = sequenceType;
    atom->atom.size = used;
    atom->body.unit = 0;
    atom->body.pad = 0;
    return true;
  }
  // One MIDI message, its event's size and type in `head` (size in the low
  // half, type in the high) and its bytes in the low bytes of `word`, the
  // rest clear (a message of 1 to 3 bytes pads to one 8-byte word).
  // The sequence's size is written by finish.
  bool append(uint32_t frame, uint64_t head, uint64_t word) noexcept {
    constexpr uint32_t bytes = sizeof(LV2_Atom_Event) + sizeof(uint64_t);
    const uint32_t end = used;
    if (capacity - end < bytes) return false;
    // The event goes where the sequence ends, in the host's buffer beyond the
    // record the header file declares (the compiler cannot know its room).
    // Little-endian, as every LV2 host here: the frame, then size and type,
    // then the message's bytes in order and zeros.
    const uint64_t time = frame;
    uint8_t* at = reinterpret_cast<uint8_t*>(atom) + sizeof(LV2_Atom) + end;
    std::memcpy(at, &time, sizeof time);
    std::memcpy(at + 8, &head, sizeof head);
    std::memcpy(at + 16, &word, sizeof word);
    used = end + bytes;
    return true;
  }
  // Ends the sequence at what was appended.
  void finish() noexcept {
    if (atom != nullptr) atom->atom.size = used;
  }
};

class Plugin {
 public:
  Plugin(int32_t typeIndex, Lv2Form form, double sampleRate, uint32_t maxBlock, LV2_URID_Map* map)
      : typeIndex_(typeIndex),
        form_(form),
        sampleRate_(sampleRate),
        maxBlock_(maxBlock),
        capacity_(capacityFor(maxBlock)) {
    midiEvent_ = map->map(map->handle, LV2_MIDI__MidiEvent);
    for (uint32_t size = 0; size < eventHeads_.size(); ++size)
      eventHeads_[size] = size | uint64_t{midiEvent_} << 32;
    sequence_ = map->map(map->handle, LV2_ATOM__Sequence);
    library_ = kvhost::ModuleLibrary::linked("rv-modules.lv2", &kvRegistryModuleProperties,
                                             &kvRegistryMakeModule);
  }

  // Makes the module and its engine, and on the first call the ports; false
  // when that fails.
  bool make() {
    engine_.reset();
    module_.reset();
    started_ = false;
    std::string error;
    module_ = kvhost::HostedModule::make(*library_, error, typeIndex_);
    if (!module_) return false;
    engine_ = std::make_unique<kvhost::RealTimeEngine>(*module_, capacity_);
    if (!ports_.empty()) return true;
    const size_t outputs = engine_->outputPins().size();
    ports_ = kvlv2::lv2Ports(*kvModuleTypeAt(typeIndex_), engine_->descriptions(), form_);
    if (ports_.empty() || outputs == 0) return false;
    buffers_.assign(ports_.size(), nullptr);
    applied_.assign(ports_.size(), std::numeric_limits<int32_t>::min());
    outputs_.assign(ports_.size(), OutSequence{});
    outputOf_.assign(outputs, &unconnected_);
    owed_ = std::make_unique<kvhost::SoundingNotes>(outputs);
    for (const Lv2Port& port : ports_) {
      if (port.kind == Lv2Port::Kind::midiIn) input_ = static_cast<int64_t>(port.index);
      if (port.kind != Lv2Port::Kind::midiOut) continue;
      for (size_t o = 0; o < outputs; ++o)
        if (port.pin < 0 || engine_->outputPins()[o] == port.pin)
          outputOf_[o] = &outputs_[port.index];
    }
    return true;
  }

  void connect(uint32_t port, void* data) noexcept {
    if (port < buffers_.size()) buffers_[port] = data;
  }

  // A fresh object: nothing held, nothing waiting, the settings read anew.
  // The engine made at instantiate serves the first activate; a later one
  // makes a new engine, and what the old one left sounding is owed.
  void activate() {
    active_ = false;
    if (started_) {
      owed_->addAll(engine_->sounding());
      owing_ = true;
      if (!make()) return;
    }
    if (!engine_) return;
    std::fill(applied_.begin(), applied_.end(), std::numeric_limits<int32_t>::min());
    engine_->start(static_cast<float>(sampleRate_), static_cast<int32_t>(maxBlock_));
    started_ = true;
    frame_ = 0;
    active_ = true;
  }

  void run(uint32_t frames) noexcept {
    if (!engine_ || !active_) return;
    if (frames > 0)
      engine_->setBlockSize(static_cast<int32_t>(std::min<uint32_t>(frames, 1 << 30)));
    for (const Lv2Port& port : ports_)
      if (port.kind == Lv2Port::Kind::midiOut)
        outputs_[port.index].begin(buffers_[port.index], sequence_);
    writeOwed();
    readControls();
    // The block is played straight: what the module sends goes into the
    // output sequences as it sends it.
    kvhost::RealTimeEngine::Writer writer(PortWriter{this});
    engine_->beginBlock(frame_, frames, writer);
    readInput(frames);
    engine_->endBlock(writer);
    for (const Lv2Port& port : ports_)
      if (port.kind == Lv2Port::Kind::midiOut) outputs_[port.index].finish();
    frame_ += frames;
  }

  void deactivate() noexcept { active_ = false; }

 private:
  // What the engine writes goes through write, inline in the engine's
  // path of each message.
  struct PortWriter {
    Plugin* plugin;
    [[gnu::always_inline]] bool operator()(size_t output, uint32_t offset,
                                           MidiMessage message) const noexcept {
      return plugin->write(output, offset, message);
    }
  };

  // One message of engine output `output` into its LV2 output port, as the
  // form has it; false when it is not written (not the chosen output, or no
  // room), so the engine does not count it as sounding.
  [[gnu::always_inline]] bool write(size_t output, uint32_t offset, MidiMessage message) noexcept {
    const uint32_t size = kvmidi::wireLengthOfStatus[kvmidi::statusOf(message)];
    if (size == 0) return false;  // no MIDI message: nothing to write
    MidiMessage out = message;
    if (form_ == Lv2Form::outputs) [[likely]] {
      // every output its own port, every message as it is
    } else if (form_ == Lv2Form::channels && !kvmidi::isSystem(message)) {
      out = kvmidi::withChannel(message, static_cast<uint32_t>(output));
    } else if (form_ == Lv2Form::select && static_cast<int32_t>(output) + 1 != chosen_) {
      // Another output: only what ends or touches a note it left sounding.
      const uint32_t type = kvmidi::typeOf(message);
      const bool ofNote =
          type == kvmidi::noteOn || type == kvmidi::noteOff || type == kvmidi::polyPressure;
      if (!ofNote || kvmidi::startsNote(message) || !engine_->sounding().has(output, message))
        return false;
    }
    return outputOf_[output]->append(offset, eventHeads_[size], out & messageMasks[size]);
  }

  // The note-offs owed from before the last activate, at frame 0, as the
  // notes they end went out; what finds no room waits for the next run.
  // Nothing to look at in the usual run, when nothing is owed.
  void writeOwed() noexcept {
    if (!owing_) return;
    bool all = true;
    for (size_t output = 0; output < outputOf_.size(); ++output) {
      all = owed_->release(output, [&](MidiMessage off) {
        if (form_ == Lv2Form::channels)
          off = kvmidi::withChannel(off, static_cast<uint32_t>(output));
        return outputOf_[output]->append(0, eventHeads_[3], off);
      }) && all;
    }
    owing_ = !all;
  }

  // Settings are read at the start of each run: rounded, clamped, and
  // written only when they change. The select form's chooser is the
  // plug-in's own.
  void readControls() noexcept {
    for (const Lv2Port& port : ports_) {
      if (port.kind != Lv2Port::Kind::control) continue;
      const auto* value = static_cast<const float*>(buffers_[port.index]);
      const int32_t wanted =
          value != nullptr ? kvlv2::controlValue(port, *value) : port.defaultValue;
      if (port.description < 0) {
        chosen_ = wanted;
        continue;
      }
      if (wanted == applied_[port.index]) continue;
      applied_[port.index] = wanted;
      engine_->setSetting(port.description, wanted);
    }
  }

  // The MIDI events of the input sequence, in frame order: an event before
  // an earlier one, or outside the block, is moved to the nearest frame that
  // keeps the order (the engine keeps the order within the block). Anything
  // that is not a MIDI event is passed over, and an event that runs past the
  // sequence ends the reading.
  void readInput(uint32_t frames) noexcept {
    if (input_ < 0 || frames == 0) return;
    const auto* sequence =
        static_cast<const LV2_Atom_Sequence*>(buffers_[static_cast<size_t>(input_)]);
    if (sequence == nullptr || sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
    const auto* at = reinterpret_cast<const uint8_t*>(&sequence->body);
    const uint8_t* end = at + sequence->atom.size;
    at += sizeof(LV2_Atom_Sequence_Body);
    kvhost::RealTimeEngine& engine = *engine_;
    const LV2_URID midiEvent = midiEvent_;
    while (static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Event)) {
      const auto* event = reinterpret_cast<const LV2_Atom_Event*>(at);
      const uint32_t size = event->body.size;
      const auto room = static_cast<size_t>(end - at);
      if (size > room - sizeof(LV2_Atom_Event)) break;
      const size_t step = eventBytes(size);
      if (event->body.type == midiEvent) {
        // One test for the usual frame inside the block (a negative one
        // is as large as can be, unsigned).
        const int64_t time = event->time.frames;
        const uint32_t offset = static_cast<uint64_t>(time) < frames ? static_cast<uint32_t>(time)
                                : time < 0                           ? 0
                                                                     : frames - 1;
        // A body inside the sequence with its padding can be read 8 bytes
        // at a time.
        const auto* body = reinterpret_cast<const uint8_t*>(event + 1);
        if (step <= room && size != 0)
          engine.inputPadded(offset, body, size);
        else
          engine.input(offset, body, size);
      }
      if (step > room) break;
      at += step;
    }
  }

  int32_t typeIndex_;
  Lv2Form form_;
  double sampleRate_;
  uint32_t maxBlock_;
  kvhost::RealTimeEngine::Capacity capacity_;
  LV2_URID midiEvent_ = 0;
  // The size and type of the event of a message of 0 to 3 bytes.
  std::array<uint64_t, 4> eventHeads_{};
  LV2_URID sequence_ = 0;
  std::unique_ptr<kvhost::ModuleLibrary> library_;
  std::unique_ptr<kvhost::HostedModule> module_;
  std::unique_ptr<kvhost::RealTimeEngine> engine_;
  std::vector<Lv2Port> ports_;
  std::vector<void*> buffers_;
  std::vector<int32_t> applied_;        // per port: the setting last written
  std::vector<OutSequence> outputs_;    // per port: its sequence (MIDI outputs only)
  std::vector<OutSequence*> outputOf_;  // per output of the engine: its LV2 port's sequence
  OutSequence unconnected_;             // takes nothing
  // Per output of the engine: the notes a replaced engine left sounding,
  // whose note-offs are owed.
  std::unique_ptr<kvhost::SoundingNotes> owed_;
  int64_t input_ = -1;    // the MIDI input's LV2 port
  int32_t chosen_ = 1;    // the select form's output, from 1
  bool owing_ = false;    // owed_ may hold a note
  uint32_t frame_ = 0;    // the frame clock, from 0 at activate
  bool started_ = false;  // the engine has been started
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

// One descriptor per plug-in (a module in one of its forms), made on the
// first call, with its URI.
struct Descriptors {
  std::vector<kvlv2::Lv2Plugin> plugins;
  std::vector<LV2_Descriptor> list;
  Descriptors() : plugins(kvlv2::lv2Plugins()) {
    for (const kvlv2::Lv2Plugin& plugin : plugins)
      list.push_back({plugin.uri.c_str(), instantiate, connectPort, activate, run, deactivate,
                      cleanup, extensionData});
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
  const LV2_Options_Option* options = nullptr;
  for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
      map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
  }
  Descriptors* all = descriptors();
  if (map == nullptr || all == nullptr || !(rate > 0.0)) return nullptr;
  // The longest block the host will run, when it says; else 4,096 frames.
  uint32_t maxBlock = 4096;
  if (options != nullptr) {
    const LV2_URID maxBlockKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
      if (o->key != maxBlockKey || o->type != intType || o->size != sizeof(int32_t) ||
          o->value == nullptr)
        continue;
      int32_t frames = 0;
      std::memcpy(&frames, o->value, sizeof frames);
      if (frames > 0) maxBlock = static_cast<uint32_t>(frames);
    }
  }
  for (size_t i = 0; i < all->list.size(); ++i) {
    if (&all->list[i] != descriptor) continue;
    try {
      const kvlv2::Lv2Plugin& entry = all->plugins[i];
      auto plugin = std::make_unique<Plugin>(entry.typeIndex, entry.form, rate, maxBlock, map);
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

// The LV2 plug-ins' run() under fuzzed hosts: random plug-in (every module
// in every form), controls,
// block sizes (0 among them), output room, and input sequences of random
// atoms (MIDI and not, any bytes, any frames, out of order). Whatever comes
// in, each output sequence is a well-formed sequence within the room it was
// given, holding only whole, well-formed MIDI messages in frame order.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lv2_ports.h"
#include "midi_input.h"
#include "module_registry.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "LV2 invariant broken: %s\n", what);
  std::abort();
}

// Reads the fuzz input a piece at a time; zeros once it runs out.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() { return at < size ? data[at++] : 0u; }
  uint32_t word() { return byte() | byte() << 8; }
  bool done() const { return at >= size; }
};

std::vector<std::string> uris = {LV2_MIDI__MidiEvent, LV2_ATOM__Sequence};
LV2_URID map(LV2_URID_Map_Handle, const char* uri) {
  for (size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}
constexpr LV2_URID kMidi = 1;
constexpr LV2_URID kSequence = 2;

// The ports of plug-in `index`, as its Turtle gives them.
std::vector<kvlv2::Lv2Port> portsOf(uint32_t index) {
  const std::vector<kvlv2::Lv2Plugin> plugins = kvlv2::lv2Plugins();
  if (index >= plugins.size()) fail("a plug-in the bundle does not list");
  const KVModuleType* type = kvModuleTypeAt(plugins[index].typeIndex);
  if (type == nullptr) fail("a plug-in without a module type");
  return kvlv2::lv2PortsOf(*type, plugins[index].form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  uint32_t count = 0;
  while (lv2_descriptor(count) != nullptr) ++count;
  if (count == 0) fail("no plug-ins");
  const uint32_t index = in.byte() % count;
  const LV2_Descriptor* descriptor = lv2_descriptor(index);
  static std::vector<std::vector<kvlv2::Lv2Port>> layouts;
  while (layouts.size() < count) layouts.push_back(portsOf(static_cast<uint32_t>(layouts.size())));
  const std::vector<kvlv2::Lv2Port>& ports = layouts[index];

  LV2_URID_Map uridMap{nullptr, map};
  LV2_Feature mapFeature{LV2_URID__map, &uridMap};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LV2_Handle plugin = descriptor->instantiate(descriptor, 48000.0, "", features);
  if (plugin == nullptr) fail("instantiate refused");

  // Every port gets a buffer of 4 KB of 8-byte words; a control's value is
  // its first float. A port left unconnected now and then.
  const auto kPorts = static_cast<uint32_t>(ports.size());
  std::vector<std::vector<uint64_t>> buffers(kPorts, std::vector<uint64_t>(512 + 1, 0));
  std::vector<bool> connected(kPorts, true);
  for (uint32_t p = 0; p < kPorts; ++p) {
    connected[p] = in.byte() != 0x5A;
    descriptor->connect_port(plugin, p, connected[p] ? buffers[p].data() : nullptr);
  }
  descriptor->connect_port(plugin, kPorts + in.byte(), buffers[0].data());  // no such port
  descriptor->activate(plugin);
  using Kind = kvlv2::Lv2Port::Kind;
  uint32_t input = kPorts;
  for (const kvlv2::Lv2Port& port : ports)
    if (port.kind == Kind::midiIn) input = port.index;
  if (input == kPorts) fail("a plug-in without a MIDI input");

  for (int block = 0; block < 64 && !in.done(); ++block) {
    const uint32_t frames = in.word() % 5000;
    const uint32_t room = in.word() % 4096;
    for (const kvlv2::Lv2Port& port : ports) {
      void* buffer = buffers[port.index].data();
      if (port.kind == Kind::midiOut) {
        auto* atom = static_cast<LV2_Atom*>(buffer);
        atom->size = room;
        atom->type = 0;
      } else if (port.kind == Kind::control) {
        float value = static_cast<float>(static_cast<int32_t>(in.byte()) - 64) * 0.75f;
        const uint32_t special = in.byte();
        if (special == 0xFF) value = 1e30f;
        if (special == 0xFE) value = -1e30f;
        if (special == 0xFD) value = __builtin_nanf("");
        std::memcpy(buffer, &value, sizeof value);
      }
    }
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffers[input].data());
    sequence->atom.type = kSequence;
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body = {0, 0};
    const uint32_t events = in.byte() % 24;
    for (uint32_t e = 0; e < events; ++e) {
      const uint32_t length = in.byte() % 9;
      const uint32_t bytes =
          static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + lv2_atom_pad_size(length);
      if (sequence->atom.size + bytes > 4000) break;
      auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&sequence->body) +
                                                      sequence->atom.size);
      event->time.frames = static_cast<int16_t>(in.word());
      event->body.type = in.byte() % 8 == 0 ? 99u : kMidi;
      event->body.size = length;
      auto* body = reinterpret_cast<uint8_t*>(event + 1);
      for (uint32_t b = 0; b < length; ++b) body[b] = static_cast<uint8_t>(in.byte());
      sequence->atom.size += bytes;
    }
    // Now and then an input sequence whose size overstates what follows.
    if (in.byte() == 0xA5) sequence->atom.size += 40;

    descriptor->run(plugin, frames);

    for (const kvlv2::Lv2Port& port : ports) {
      if (port.kind != Kind::midiOut || !connected[port.index]) continue;
      const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(buffers[port.index].data());
      if (out->atom.type != kSequence) {
        if (room >= sizeof(LV2_Atom_Sequence_Body)) fail("no output sequence where it fits");
        continue;
      }
      if (out->atom.size > room) fail("output sequence larger than its room");
      if (out->atom.size < sizeof(LV2_Atom_Sequence_Body)) fail("output sequence without a body");
      int64_t last = 0;
      LV2_ATOM_SEQUENCE_FOREACH(out, event) {
        if (event->body.type != kMidi) fail("output event that is not MIDI");
        if (event->time.frames < last) fail("output events out of order");
        if (event->time.frames >= (frames == 0 ? 1 : frames))
          fail("output event outside the block");
        last = event->time.frames;
        // What leaves passes the same rule as what comes in from outside.
        MidiMessage message = 0;
        if (kvhost::checkMidiBytes(reinterpret_cast<const uint8_t*>(event + 1), event->body.size,
                                   message) != kvhost::MidiDefect::none)
          fail("output event that is not one whole well-formed message");
      }
    }
  }
  descriptor->deactivate(plugin);
  descriptor->cleanup(plugin);
  return 0;
}

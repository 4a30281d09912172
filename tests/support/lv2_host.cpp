/*
 * Hosts an LV2 plug-in for tests through lilv. Its parts are a URI map that numbers URIs in the
 * order they are first looked up, a world that owns the loaded bundles, helpers that build an atom
 * sequence inside a port buffer, and an instance taken through a host's steps one at a time. An
 * Lv2Instance finds its plug-in when constructed; the caller then calls instantiate, connectPorts,
 * activate, offerRoom and run, in that order. connectPorts connects through instance_, so
 * instantiate must have succeeded first. The option and feature arrays point at the instance's own
 * fields and at the caller's UridMap.
 */
#include "lv2_host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>

#include <cstring>

namespace kvlv2test {

// A linear search where a URID is the URI's index plus one, so the first URI gets 1 and 0 is never
// returned (LV2 keeps 0 for no URID). A URI not yet seen is appended: with two URIs known, a new
// one gets 3.
LV2_URID UridMap::lookup(LV2_URID_Map_Handle handle, const char* uri) {
  auto* self = static_cast<UridMap*>(handle);
  for (size_t i = 0; i < self->uris.size(); ++i)
    if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  self->uris.emplace_back(uri);
  return static_cast<LV2_URID>(self->uris.size());
}

Lv2World::Lv2World() : world_(lilv_world_new()) { lilv_world_load_all(world_); }

Lv2World::~Lv2World() { lilv_world_free(world_); }

// atom.size counts only the body header, and appendEvent uses atom.size as the offset of the next
// event, so the first event lands right after the header.
void clearSequence(LV2_Atom_Sequence* sequence, LV2_URID sequenceType) {
  sequence->atom.type = sequenceType;
  sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
  sequence->body = {0, 0};
}

bool appendEvent(LV2_Atom_Sequence* sequence, uint32_t capacity, int64_t frames, LV2_URID type,
                 const uint8_t* body, uint32_t size) {
  // used is the sequence's current atom size, which starts at the body header; the new event is
  // written at body + used.
  const uint32_t used = sequence->atom.size;
  // The event header (16 bytes) plus the body padded to 8 bytes, computed in 64 bits so that a
  // large size cannot wrap.
  const uint64_t added = sizeof(LV2_Atom_Event) + uint64_t{lv2_atom_pad_size(size)};
  // Testing used > capacity first keeps capacity - used from wrapping below zero. Example:
  // capacity 64, used 8 and a 3-byte body give added = 16 + 8 = 24, which fits, and the size
  // becomes 32.
  if (used > capacity || added > capacity - used) return false;
  auto* event =
      reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&sequence->body) + used);
  event->time.frames = frames;
  event->body.size = size;
  event->body.type = type;
  std::memcpy(event + 1, body, size);
  // added fits in 32 bits here because the test above bounds it by capacity - used.
  sequence->atom.size = used + static_cast<uint32_t>(added);
  return true;
}

// options_ ends with an all-zero entry and features_ ends with nullptr, as lilv expects. The
// maxBlockLength option points at maxBlockLength_, and the two urids calls map their URIs during
// construction. plugin_ stays null when the URI is not found.
Lv2Instance::Lv2Instance(const Lv2World& world, const std::string& uri, UridMap& urids, double rate,
                         int32_t maxBlockLength)
    : world_(world.get()),
      rate_(rate),
      maxBlockLength_(maxBlockLength),
      options_{{LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                urids(LV2_ATOM__Int), &maxBlockLength_},
               {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}},
      mapFeature_{LV2_URID__map, &urids.map},
      optionsFeature_{LV2_OPTIONS__options, options_},
      features_{&mapFeature_, &optionsFeature_, nullptr} {
  LilvNode* node = lilv_new_uri(world_, uri.c_str());
  // plugin_ points into the world's collection of all plug-ins and is not freed here; only the
  // temporary URI node is freed.
  plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
  lilv_node_free(node);
}

// deactivate does nothing when the instance is not active, so an instance that was never activated
// is freed directly.
Lv2Instance::~Lv2Instance() {
  if (instance_ == nullptr) return;
  deactivate();
  lilv_instance_free(instance_);
}

// Calling this again after a success keeps the existing instance and returns true. With no plug-in
// found it returns false.
bool Lv2Instance::instantiate() {
  if (plugin_ != nullptr && instance_ == nullptr)
    instance_ = lilv_plugin_instantiate(plugin_, rate_, features_);
  return instance_ != nullptr;
}

// Each port is connected to storage inside ports_. Reassigning ports_ moves that storage, so every
// port is connected again after the assign.
void Lv2Instance::connectPorts(uint32_t atomCapacity) {
  LilvNode* inputPort = lilv_new_uri(world_, LV2_CORE__InputPort);
  LilvNode* atomPort = lilv_new_uri(world_, LV2_ATOM__AtomPort);
  ports_.assign(lilv_plugin_get_num_ports(plugin_), Port{});
  for (uint32_t i = 0; i < ports_.size(); ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
    Port& p = ports_[i];
    p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
    LilvNode* name = lilv_port_get_name(plugin_, port);
    p.name = lilv_node_as_string(name);
    lilv_node_free(name);
    p.input = lilv_port_is_a(plugin_, port, inputPort);
    p.atom = lilv_port_is_a(plugin_, port, atomPort);
    if (p.atom) {
      // Rounds the atom header plus atomCapacity up to whole 8-byte words. For atomCapacity 100: 8
      // + 100 = 108 bytes, (108 + 7) / 8 = 14 words = 112 bytes, and capacity() then reports 104.
      p.buffer.assign((sizeof(LV2_Atom) + atomCapacity + sizeof(uint64_t) - 1) / sizeof(uint64_t),
                      0);
      lilv_instance_connect_port(instance_, i, p.buffer.data());
    } else {
      LilvNode* value = nullptr;
      // Only the default is read; a port without a default starts at 0.
      lilv_port_get_range(plugin_, port, &value, nullptr, nullptr);
      p.control = value != nullptr ? lilv_node_as_float(value) : 0.0f;
      lilv_node_free(value);
      lilv_instance_connect_port(instance_, i, &p.control);
    }
  }
  lilv_node_free(inputPort);
  lilv_node_free(atomPort);
}

void Lv2Instance::activate() {
  if (active_) return;
  lilv_instance_activate(instance_);
  active_ = true;
}

void Lv2Instance::deactivate() {
  if (!active_) return;
  lilv_instance_deactivate(instance_);
  active_ = false;
}

// Per LV2's atom convention, an output sequence's size tells the plug-in how much room it may
// write. room is not checked against capacity(), so the caller keeps it at most that.
void Lv2Instance::offerRoom(uint32_t room) {
  for (Port& p : ports_) {
    if (!p.atom || p.input) continue;
    p.sequence()->atom.type = 0;
    p.sequence()->atom.size = room;
  }
}

// Ports are searched in index order, so the lowest-indexed atom input wins.
Lv2Instance::Port* Lv2Instance::atomInput() {
  for (Port& p : ports_)
    if (p.atom && p.input) return &p;
  return nullptr;
}

}  // namespace kvlv2test

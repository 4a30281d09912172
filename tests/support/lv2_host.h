// A host of our own on liblilv, for the LV2 tests and the LV2 benchmark: the
// world of every bundle on LV2_PATH, urid:map, a plug-in instantiated with
// urid:map and bufsz:maxBlockLength as a DAW tells them, its ports connected
// to our buffers, and the atom sequences a host writes into them. Not for a
// real-time thread: setting up allocates (run() does not).
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvlv2test {

// urid:map: a URI's number is its place in a list.
struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, &UridMap::lookup};

  static LV2_URID lookup(LV2_URID_Map_Handle handle, const char* uri);
  LV2_URID operator()(const char* uri) { return lookup(this, uri); }
};

// Every bundle on LV2_PATH (the system's folders when it is unset), loaded.
class Lv2World {
 public:
  Lv2World();
  ~Lv2World();
  Lv2World(const Lv2World&) = delete;
  Lv2World& operator=(const Lv2World&) = delete;

  LilvWorld* get() const { return world_; }

 private:
  LilvWorld* world_;
};

// Starts an empty sequence of events timed in frames.
void clearSequence(LV2_Atom_Sequence* sequence, LV2_URID sequenceType);
// Appends an event of `size` body bytes after the last one; false, and
// nothing written, when it would not fit in `capacity` bytes after the
// sequence's atom header.
bool appendEvent(LV2_Atom_Sequence* sequence, uint32_t capacity, int64_t frames, LV2_URID type,
                 const uint8_t* body, uint32_t size);

// One instance of a plug-in, taken through a host's steps one at a time, so
// that a caller can look between them (the benchmark weighs the heap).
class Lv2Instance {
 public:
  struct Port {
    std::string symbol, name;
    bool input = false, atom = false;
    std::vector<uint64_t> buffer;  // an atom port's, 8-byte aligned
    float control = 0.0f;          // a control port's value, its default at first

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(buffer.data()); }
    // The bytes of an atom port's buffer after the atom header.
    uint32_t capacity() const {
      return static_cast<uint32_t>(buffer.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
    }
  };

  // Finds the plug-in with this URI in `world`; nothing is instantiated yet.
  // `urids` maps for the plug-in and must outlive the instance.
  Lv2Instance(const Lv2World& world, const std::string& uri, UridMap& urids, double rate,
              int32_t maxBlockLength);
  ~Lv2Instance();  // deactivated when active, and freed
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  // False when the plug-in is not found or refuses to instantiate.
  bool instantiate();
  // Connects every port: an atom port to a buffer of its own with
  // `atomCapacity` bytes after the atom header, a control to its value.
  void connectPorts(uint32_t atomCapacity);
  void activate();
  void deactivate();
  // Tells every atom output the room it has, as a host does before each run.
  void offerRoom(uint32_t room);
  void run(uint32_t frames) { lilv_instance_run(instance_, frames); }

  bool instantiated() const { return instance_ != nullptr; }
  std::vector<Port>& ports() { return ports_; }
  // The first atom input; null when there is none.
  Port* atomInput();

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
  double rate_;
  int32_t maxBlockLength_;
  LV2_Options_Option options_[2];
  LV2_Feature mapFeature_;
  LV2_Feature optionsFeature_;
  const LV2_Feature* features_[3];
  LilvInstance* instance_ = nullptr;
  bool active_ = false;
  std::vector<Port> ports_;
};

}  // namespace kvlv2test

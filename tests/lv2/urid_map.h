// urid:map for a host of our own: a URI's number is its place in a list.
// Not for a real-time thread (it allocates); plug-ins map at instantiate.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace kvlv2test {

struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, &UridMap::lookup};

  static LV2_URID lookup(LV2_URID_Map_Handle handle, const char* uri) {
    auto* self = static_cast<UridMap*>(handle);
    for (size_t i = 0; i < self->uris.size(); ++i)
      if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    self->uris.emplace_back(uri);
    return static_cast<LV2_URID>(self->uris.size());
  }
  LV2_URID operator()(const char* uri) { return lookup(this, uri); }
};

}  // namespace kvlv2test

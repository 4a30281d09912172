// KVNoteRoutes: where each sounding note went, so that its release follows it.
//
// A module that routes or changes notes by a setting (an output chosen by a
// bound, a channel chosen by a mode, a note moved by an amount) must send a
// note's release where its note-on went, whatever the setting is by then:
// otherwise the synth that took the note-on never hears the note-off, and the
// note hangs. A module keeps one KVNoteRoutes as a field, clears it in open,
// and passes every message through `follow` with the route the settings give
// now; `follow` answers the route to take:
//
//   - a note-on with a velocity above 0 of a key that is not sounding takes
//     the route the settings give now, which is remembered; a note-on of a key
//     that is already sounding takes the route remembered for it, so that one
//     release ends it wherever it sounds;
//   - a release (a note-off, or a note-on with velocity 0) takes the route
//     remembered for its key and forgets it; the release of a key that was
//     never pressed takes the route the settings give now;
//   - polyphonic pressure takes the route remembered for its key, or the
//     settings' route when the key is not sounding;
//   - every other message takes the settings' route.
//
// A key is the incoming message's channel (0-15) and first data byte (0-255,
// so every 32-bit word has one). A route is any number from 0 to 254 that the
// module chooses: a zone, an output channel, an outgoing note number.
//
// Fixed size (4 KiB), no allocation, no locks: `follow` is a lookup and at
// most one store, safe on the real-time path. Like the rest of a module's
// state it belongs to the one thread the host calls the module on.
#pragma once

#include <cstdint>
#include <cstring>

#include "boundary.h"
#include "midi.h"

class KVNoteRoutes {
 public:
  // The largest route a module may use; 255 marks a key that is not sounding.
  static constexpr uint32_t maxRoute = 254;

  KVNoteRoutes() noexcept { clear(); }

  // Forgets every note: nothing sounds. A module calls it in open.
  void clear() noexcept { std::memset(routes, notSounding, sizeof routes); }

  // The route for `message`. `now` is called, at most once, for the route the
  // settings give now; it returns a number from 0 to maxRoute.
  template <typename RouteNow>
  uint32_t follow(MidiMessage message, RouteNow&& now) noexcept {
    const uint32_t type = kvmidi::typeOf(message);
    if (type != kvmidi::noteOn && type != kvmidi::noteOff && type != kvmidi::polyPressure) {
      return now();
    }
    uint8_t& remembered = routes[keyOf(message)];
    const uint32_t route = remembered;
    if (kvmidi::startsNote(message)) {
      if (route != notSounding) return route;
      const uint32_t fresh = now();
      remembered = static_cast<uint8_t>(fresh);
      return fresh;
    }
    if (route == notSounding) return now();
    if (type != kvmidi::polyPressure) remembered = notSounding;  // a release
    return route;
  }

 private:
  static constexpr uint8_t notSounding = 0xFF;
  static constexpr uint32_t keyOf(MidiMessage message) noexcept {
    return kvmidi::channelOf(message) << 8 | kvmidi::data1Of(message);
  }

  uint8_t routes[16 * 256];
};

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
// Fixed size (4 KiB), no allocation, no locks: `follow` is a lookup and one
// store, safe on the real-time path. Like the rest of a module's
// state it belongs to the one thread the host calls the module on.
#pragma once

#include <array>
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

  // The route for `message`. `now` gives the route the settings give now, a
  // number from 0 to maxRoute; it is called once for every message, so it
  // should be cheap (a few comparisons), and it must not send anything.
  //
  // Written without branches on the message: a stream of notes, releases and
  // other messages in no order is what a module gets, and a mispredicted
  // branch per message would cost more than the whole of this.
  template <typename RouteNow>
  uint32_t follow(MidiMessage message, RouteNow&& now) noexcept {
    uint8_t& slot = routes[keyOf(message)];
    const uint32_t remembered = slot;
    const uint32_t fresh = now();
    const uint32_t does =
        effects[(kvmidi::typeOf(message) >> 4) | uint32_t{kvmidi::data2Of(message) == 0} << 4];
    const uint32_t route =
        pick(((does >> 31) & uint32_t{remembered != notSounding}) != 0, remembered, fresh);
    slot = static_cast<uint8_t>((remembered & does) | (route & does >> 8) | does >> 16);
    return route;
  }

 private:
  static constexpr uint8_t notSounding = 0xFF;
  // What a message does to its key's slot, by its type (the status byte's
  // high nibble) and whether its second data byte is 0 (bit 4 of the index):
  // bits 0-7 keep what the slot remembers, bits 8-15 take the route, bits
  // 16-23 set notSounding, and bit 31 says the message names a key, so that
  // a sounding key's route is the one remembered. Note-off, note-on and
  // polyphonic pressure name a key; a note-on with a velocity above 0
  // remembers the route it takes, a release (a note-off, or a note-on with
  // velocity 0) forgets it, and anything else leaves the slot as it was.
  static constexpr uint32_t keep = 0xFFu, take = 0xFF00u, forget = 0xFF0000u, named = 1u << 31;
  static constexpr std::array<uint32_t, 32> effects = [] {
    std::array<uint32_t, 32> table{};
    for (uint32_t silent = 0; silent < 2; ++silent) {
      for (uint32_t type = 0; type < 16; ++type) {
        uint32_t& does = table[type | silent << 4];
        does = keep;
        if (type == kvmidi::noteOn >> 4) does = named | (silent != 0 ? forget : take);
        if (type == kvmidi::noteOff >> 4) does = named | forget;
        if (type == kvmidi::polyPressure >> 4) does = named | keep;
      }
    }
    return table;
  }();
  // `when` ? `a` : `b`, by a mask, so that the compiler cannot make it a branch.
  static constexpr uint32_t pick(bool when, uint32_t a, uint32_t b) noexcept {
    return b ^ ((a ^ b) & (0u - static_cast<uint32_t>(when)));
  }
  static constexpr uint32_t keyOf(MidiMessage message) noexcept {
    return kvmidi::channelOf(message) << 8 | kvmidi::data1Of(message);
  }

  uint8_t routes[16 * 256];
};

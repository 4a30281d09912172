// A player at a keyboard, at random, and the synths that listen to a module's
// outputs: for the tests that hold, over long sessions, that every note a
// module starts is also ended.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "midi.h"
#include "reference_host.h"

namespace kvtest {

using kvhost::HostedModule;
using kvhost::SentMessage;

// What synths on the module's outputs make of what it sent: each output pin
// has its own synth, which starts a note (channel and number) on a note-on
// with a velocity above 0 and ends it on a note-off or a note-on with
// velocity 0. Messages are played in time order, those on one timestamp in
// the order they were sent.
class Synths {
 public:
  using Note = std::tuple<int32_t, uint32_t, uint32_t>;  // pin, channel, note number

  // Plays a batch of messages, all at or after the timestamps of earlier batches.
  void play(std::vector<SentMessage> sent) {
    std::stable_sort(sent.begin(), sent.end(), [](const SentMessage& a, const SentMessage& b) {
      return a.timestamp < b.timestamp;
    });
    for (const SentMessage& message : sent) {
      const uint32_t type = message.message & 0xF0u;
      if (type != 0x90u && type != 0x80u) continue;
      const Note note{message.pin, message.message & 0x0Fu, (message.message >> 8) & 0xFFu};
      if (type == 0x90u && (message.message >> 16 & 0xFFu) != 0) {
        sounding.insert(note);
        mostAtOnce = std::max(mostAtOnce, sounding.size());
      } else {
        sounding.erase(note);
      }
    }
  }

  std::set<Note> sounding;
  size_t mostAtOnce = 0;  // the most notes that sounded at one moment
};

// The keys of a keyboard that plays on several channels: a key is held on
// one channel at a time, and released on that channel.
struct Keys {
  static constexpr int32_t none = -1;
  std::array<int32_t, 128> channel;  // the channel each note is held on, or none
  Keys() { channel.fill(none); }
  bool held(uint32_t note) const { return channel[note] != none; }
};

// A random session: keys pressed and released on four channels (releases by
// note-off and by note-on with velocity 0, in turn at random), chords on one
// timestamp, a held key now and then pressed again, and `moveSetting` called
// at random moments, mostly while keys are held. Time advances by 10 units
// between moments, so a moment's messages (at most 5 units late) are all out
// before the next. After every moment `afterMoment` sees the synths and the
// keys, with `pressed` true when a key was pressed in the moment after the
// setting last moved; at the end every
// key is released and the synths have heard everything.
struct Session {
  uint32_t seed = 1;
  int moments = 20000;
  uint32_t lowestNote = 36;
  uint32_t notes = 36;  // the range of notes played, from lowestNote
  std::function<void(std::mt19937&)> moveSetting;
  std::function<void(const Synths&, const Keys&, bool pressed)> afterMoment;

  void play(HostedModule& module, Synths& synths) const {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) {
      return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    Keys keys;
    int32_t t = 0;
    auto release = [&](uint32_t note) {
      const auto channel = static_cast<uint32_t>(keys.channel[note]);
      module.sendMidi(t, below(2) == 0 ? kvmidi::noteOffMessage(channel, note, below(128))
                                       : kvmidi::noteOnMessage(channel, note, 0));
      keys.channel[note] = Keys::none;
    };
    for (int moment = 0; moment < moments; ++moment) {
      const uint32_t messages = below(6) == 0 ? 2 + below(3) : 1;  // a chord now and then
      bool pressed = false;
      for (uint32_t m = 0; m < messages; ++m) {
        if (moveSetting && below(40) == 0) {
          moveSetting(random);
          pressed = false;
        }
        const uint32_t note = lowestNote + below(notes);
        if (keys.held(note) && below(8) != 0) {
          release(note);
          continue;
        }
        // A free key is pressed on any channel, a held one again on its own.
        const uint32_t channel =
            keys.held(note) ? static_cast<uint32_t>(keys.channel[note]) : below(4);
        module.sendMidi(t, kvmidi::noteOnMessage(channel, note, 1 + below(127)));
        keys.channel[note] = static_cast<int32_t>(channel);
        pressed = true;
      }
      synths.play(module.sent());
      module.clearSent();
      if (afterMoment) afterMoment(synths, keys, pressed);
      t += 10;
    }
    for (uint32_t note = 0; note < 128; ++note) {
      if (keys.held(note)) release(note);
    }
    synths.play(module.sent());
    module.clearSent();
  }
};

}  // namespace kvtest

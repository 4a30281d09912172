// A MIDI message at a time, as a host hands it to a module: what the host's
// readers give, the streams the validator plays and the phrases the live
// tests play through JACK.
#pragma once

#include <cstdint>

#include "boundary.h"

namespace kvhost::midi {

// `timestamp` counts samples (frames, for JACK) from wherever the stream
// starts.
struct TimedMessage {
  int32_t timestamp = 0;
  MidiMessage message = 0;
  bool operator==(const TimedMessage&) const = default;
};

}  // namespace kvhost::midi

// The MIDI streams kvhost validate feeds module objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosted_module.h"
#include "timed_message.h"

namespace kvhost::validate {

using Timed = midi::TimedMessage;

// Matched note-ons and note-offs (velocity 1-127, notes 1-127, any channel)
// with a few other channel messages between them; every note is released at
// the end.
std::vector<Timed> consistentStream(uint32_t seed, size_t count);

// Any 32-bit word at any timestamp, with note messages of every kind between.
std::vector<Timed> randomStream(uint32_t seed, size_t count);

// Sends the stream as MIDI events, delivering what the module posts after each.
void feed(HostedModule& object, const std::vector<Timed>& stream);

}  // namespace kvhost::validate

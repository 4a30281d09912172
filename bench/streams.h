// The MIDI input the benchmarks feed, generated before any timing starts.
#pragma once

#include <cstdint>
#include <vector>

#include "boundary.h"

namespace kvbench {

// A realistic mixed stream as a keyboard player with a controller and a drum
// part would produce it: notes on four melodic channels and the drum channel
// (at most six held per channel), control changes, pitch bends, some channel
// pressure and program changes, and a few system messages (clock, active
// sensing). Timestamps rise. Every note pressed is released by the end, so
// the stream can be replayed in a loop and leaves each module as it found it.
// The same seed gives the same stream.
std::vector<KVEvent> mixedStream(std::size_t length, uint32_t seed);

// Spreads a stream over `objects` module objects: each event gets the index
// of the object it goes to. A note-off goes to the object its note-on went to,
// everything else to an object chosen at random.
std::vector<uint32_t> spreadOverObjects(const std::vector<KVEvent>& stream, uint32_t objects,
                                        uint32_t seed);

}  // namespace kvbench

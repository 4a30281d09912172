// The piano roll `kvhost run --svg` draws: one lane per stream of notes (the
// module's input first, then each output pin that sent notes), each in its
// own colour, above a shared time axis in seconds.
#pragma once

#include <string>
#include <vector>

#include "midi_file.h"

namespace kvhost {

struct RollLane {
  std::string name;
  std::vector<midi::TimedMessage> messages;
};

// A complete SVG document. Notes are paired by note number within a lane (a
// note-on with velocity 0 ends a note too); a note never ended runs to the end.
std::string drawPianoRoll(const std::vector<RollLane>& lanes, double sampleRate);

}  // namespace kvhost

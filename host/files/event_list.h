// The text event list: one timed MIDI message per line.
//
//   <timestamp> [<pin-index> ["<pin name>"]] <message>
//
// The timestamp is in samples (a signed 32-bit number). The pin columns are
// what `kvhost run` prints; a reader skips them. A '#' at the start of a
// word starts a comment that runs to the end of the line (inside a word, as
// in C#4, it is a sharp); blank lines are ignored. Messages:
//
//   note-on <note> [velocity <0-127>] [channel <1-16>]      velocity 100 if left out
//   note-off <note> [velocity <0-127>] [channel <1-16>]     velocity 0 if left out
//   poly-pressure <note> [value <0-127>] [channel <1-16>]
//   control-change <0-127> [value <0-127>] [channel <1-16>]
//   program-change <0-127> [channel <1-16>]
//   channel-pressure <0-127> [channel <1-16>]
//   pitch-bend <-8192..8191> [channel <1-16>]               0 is the centre
//   raw <32-bit number>                                     0x1234ABCD or decimal
//
// A note is a number 0-127 or a name: C4 is 60, sharps C#4, flats Db4,
// octaves -1 to 9. Channel defaults to 1. Every 32-bit word has a form that
// reads back to the same word: words that are not a plain channel message
// (bits 24-31 set, a data byte above 127, an unused data byte not 0, system
// messages, data bytes in the status position) are printed as raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "midi_file.h"

namespace kvhost {

// "C4" for 60, "C#4" for 61, "C-1" for 0.
std::string noteName(int note);

// The message part of a line: "note-on C4 velocity 100 channel 1" or "raw 0x000000F8".
std::string formatMessage(MidiMessage message);

// A whole line without a line feed: timestamp, pin index, quoted pin name, message.
std::string formatLine(int32_t timestamp, int32_t pin, const std::string& pinName,
                       MidiMessage message);

// Reads a whole list. False and `error` set ("line 3: ...") on the first
// line that does not parse.
bool parseEventList(std::string_view text, std::vector<midi::TimedMessage>& out,
                    std::string& error);

}  // namespace kvhost

// A file read for showing it: engine.js's readFile, which the page draws its
// piano rolls from and plays through its synth. The input is read by the
// same readers as processFile reads it (a Standard MIDI File, or else a text
// event list), and comes back as its messages in time order, each with its
// time in seconds, as the notes they play, and as the bars its tempo map and
// time signatures make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvweb {

// One message as engine.js reads it: 16 bytes, the time first.
struct FileMessage {
  double seconds = 0.0;
  uint8_t bytes[3] = {};  // the message on the wire
  uint8_t size = 0;       // how many of `bytes`: 1 to 3
  uint32_t unused = 0;
};
static_assert(sizeof(FileMessage) == 16);

// One note as engine.js reads it: 24 bytes, the times first.
struct FileNote {
  double start = 0.0;  // the note-on's time
  double end = 0.0;    // the time of the message that ended it, when `ended`
  uint8_t note = 0;
  uint8_t velocity = 0;
  uint8_t channel = 0;  // 0 to 15
  uint8_t ended = 0;    // 0 for a note nothing ended
  uint32_t unused = 0;
};
static_assert(sizeof(FileNote) == 24);

// One bar as engine.js reads it: 16 bytes, the time first.
struct FileBar {
  double start = 0.0;     // the time its first beat falls on
  uint32_t number = 0;    // 1 for the first bar
  uint8_t beats = 4;      // the time signature in force: beats a bar
  uint8_t beatPower = 2;  // and a beat's note value, 2^-beatPower of a whole note
  uint16_t unused = 0;
};
static_assert(sizeof(FileBar) == 16);

// At most this many bars: a song's bars are for drawing, and a page is not
// wide enough for more.
inline constexpr size_t kMaxBars = 10000;

struct FileContents {
  std::vector<FileMessage> messages;
  std::vector<FileNote> notes;
  std::vector<FileBar> bars;
};

// Reads `input`. A Standard MIDI File's messages are every channel message
// of every track, ordered by tick (ties keep the file's order, track after
// track), timed by the file's tempo map; a text event list's are its
// well-formed messages ordered by timestamp (ties keep the list's order),
// timed at `sampleRate` samples a second. A note is a note-on with a
// velocity above 0, ended by the first later note-off (or note-on of velocity
// 0) of its key and channel that no earlier note of that key took: notes of
// one key that overlap end in the order they began. Notes are in the order
// they begin. Bars run from the start to the first bar that begins at or
// after the last message (so the last bar has its end), at most kMaxBars: a
// Standard MIDI File's from its time signatures (4/4 until the first), each
// beginning a new bar where it falls, timed by its tempo map; a file timed
// in SMPTE frames and a text event list, which have no beat, count a quarter
// note as half a second (120 beats a minute), a list in 4/4. False and
// `error` set to the line processFile gives for input that does not read
// ("NAME: truncated MIDI file: ...").
bool readFile(std::string_view input, std::string_view inputName, double sampleRate,
              FileContents& contents, std::string& error);

}  // namespace kvweb

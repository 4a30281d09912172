// Standard MIDI Files: a reader for formats 0 and 1 and a writer for format 1.
//
// The reader takes untrusted bytes. Every length is checked against what is
// left of the input before it is used, nothing is allocated in proportion to
// a count the file claims (only to what it really holds), and every problem
// ends the read with a one-line error naming it and the byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boundary.h"
#include "timed_message.h"

namespace kvhost::midi {

// A channel message at a tick of its track, packed as a MidiMessage
// (status in bits 0-7, data bytes in bits 8-15 and 16-23).
struct TrackEvent {
  uint64_t tick = 0;
  MidiMessage message = 0;
  bool operator==(const TrackEvent&) const = default;
};

struct Track {
  std::string name;  // the first track-name meta event, if any
  std::vector<TrackEvent> events;
};

// A tempo change: from `tick` on, a quarter note lasts `microsPerQuarter`.
struct TempoChange {
  uint64_t tick = 0;
  uint32_t microsPerQuarter = 500000;
};

// A meta event of the song's timing grid and layout that a sequencer reads
// from the first track: SMPTE offset (0x54), time signature (0x58), key
// signature (0x59) and marker (0x06). `data` holds the event's bytes.
struct MetaEvent {
  uint64_t tick = 0;
  uint8_t type = 0;
  std::string data;
  bool operator==(const MetaEvent&) const = default;
};
inline constexpr uint8_t kMetaMarker = 0x06;
inline constexpr uint8_t kMetaSmpteOffset = 0x54;
inline constexpr uint8_t kMetaTimeSignature = 0x58;
inline constexpr uint8_t kMetaKeySignature = 0x59;

struct File {
  uint16_t format = 1;
  // Positive: ticks per quarter note. Negative high byte: SMPTE frames per
  // second (-24, -25, -29, -30) with ticks per frame in the low byte.
  int16_t division = 480;
  std::vector<Track> tracks;
  std::vector<TempoChange> tempos;   // from every track, sorted by tick
  std::vector<MetaEvent> conductor;  // from every track, sorted by tick (ties keep file order)
};

// True when `data` starts like a Standard MIDI File ("MThd").
bool looksLikeMidiFile(const uint8_t* data, size_t size);

// Reads a format 0 or 1 file. Meta events other than track name, tempo and
// the conductor events above, and system-exclusive events, are read and
// skipped. False and `error` set
// on malformed or truncated input.
bool read(const uint8_t* data, size_t size, File& file, std::string& error);

// Writes a format-1 file: the tempo map and the conductor events go into the
// first track, each track gets its name (when it has one) as a track-name
// meta event. Only channel messages
// (status 0x80-0xEF) are written; bits 24-31 are dropped.
std::vector<uint8_t> write(const File& file);

// Converts between ticks and seconds through the file's tempo map.
class TempoMap {
 public:
  explicit TempoMap(const File& file);
  double seconds(uint64_t tick) const;
  uint64_t ticks(double seconds) const;

 private:
  struct Segment {
    uint64_t tick;
    double seconds;
    double secondsPerTick;
  };
  std::vector<Segment> segments_;
};

// Every channel message of every track in time order (ties keep file order),
// with ticks turned into samples at `sampleRate`. False when a time does not
// fit a 32-bit timestamp. The order is that of SongGrid's source messages.
bool toSamples(const File& file, double sampleRate, std::vector<TimedMessage>& out,
               std::string& error);

inline constexpr int16_t kWriteDivision = 480;
inline constexpr uint32_t kWriteMicrosPerQuarter = 500000;

// The timing grid of the file `kvhost run -o` writes, so that its tracks line
// up with the bars and beats of the song they came from.
//
// For a song read from a Standard MIDI File the grid is the song's own: its
// division (ticks per quarter or SMPTE frames), its tempo map and its
// conductor events. A message a module sent while it handled an input
// message lands on that message's tick; one sent later (a delayed note-on)
// lands on the tick the tempo map gives for the source's time plus the
// delay, rounded to the nearest tick. Without a song (a text event list or
// the built-in example) the grid is 480 ticks per quarter at 120 beats per
// minute and ticks come from the timestamps (negative ones go to tick 0).
class SongGrid {
 public:
  explicit SongGrid(double sampleRate);
  SongGrid(const File& song, double sampleRate);

  // The tick of a message sent at `sample` while the module handled input
  // message `source` (an index into what toSamples gave for the song, which
  // a stable sort by timestamp leaves in place) timed at `sourceSample`.
  uint64_t tick(size_t source, int32_t sourceSample, int32_t sample) const;

  // A file on this grid whose first track is the conductor track: named
  // after the song, with its tempo map and conductor events. Append a track
  // per output and write it.
  File file() const;

 private:
  File conductor_;
  TempoMap map_;
  std::vector<uint64_t> sourceTicks_;  // empty without a song
  double sampleRate_;
};

}  // namespace kvhost::midi

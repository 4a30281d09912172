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

struct File {
  uint16_t format = 1;
  // Positive: ticks per quarter note. Negative high byte: SMPTE frames per
  // second (-24, -25, -29, -30) with ticks per frame in the low byte.
  int16_t division = 480;
  std::vector<Track> tracks;
  std::vector<TempoChange> tempos;  // from every track, sorted by tick
};

// True when `data` starts like a Standard MIDI File ("MThd").
bool looksLikeMidiFile(const uint8_t* data, size_t size);

// Reads a format 0 or 1 file. Meta events other than track name and tempo,
// and system-exclusive events, are read and skipped. False and `error` set
// on malformed or truncated input.
bool read(const uint8_t* data, size_t size, File& file, std::string& error);

// Writes a format-1 file: the tempo map goes into the first track, each
// track gets its name as a track-name meta event. Only channel messages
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

// A message at a time in samples, as the host hands it to a module.
struct TimedMessage {
  int32_t timestamp = 0;
  MidiMessage message = 0;
  bool operator==(const TimedMessage&) const = default;
};

// Every channel message of every track in time order (ties keep file order),
// with ticks turned into samples at `sampleRate`. False when a time does not
// fit a 32-bit timestamp.
bool toSamples(const File& file, double sampleRate, std::vector<TimedMessage>& out,
               std::string& error);

// Builds a track from messages timed in samples (120 beats per minute,
// 480 ticks per quarter; negative timestamps go to tick 0).
Track trackFromSamples(const std::string& name, const std::vector<TimedMessage>& messages,
                       double sampleRate);
inline constexpr int16_t kWriteDivision = 480;
inline constexpr uint32_t kWriteMicrosPerQuarter = 500000;

}  // namespace kvhost::midi

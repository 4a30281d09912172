/*
 * Turns Standard MIDI File bytes into a File, writes a File back out as format 1, and converts
 * ticks to seconds and samples. read checks the header, then gives each MTrk chunk to readTrack
 * through a Cursor limited to that chunk, so a track can never read into the next one. Tempo and
 * conductor events from every track go into file-wide lists, which are sorted once all tracks are
 * read. TempoMap turns the division and the sorted tempos into linear segments that toSamples and
 * SongGrid both use. SongGrid keeps source ticks in the same stable order toSamples gives, so an
 * index into toSamples' output leads back to its tick.
 */
#include "midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "midi.h"

namespace kvhost::midi {

namespace {

// Only the low byte is printed, so hexByte(0x1FF) gives "0xFF"; the SMPTE error joins two calls
// with substr(2) to print all 16 bits, e.g. 0xE728 as "0xE728".
std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

// A cursor over the input that never reads past `end`.
class Cursor {
 public:
  // Bounds are [begin, end) and pos_ is an absolute index into `data`, so offsets in errors are
  // file offsets even for a cursor over one track chunk. error_ refers to the caller's string,
  // which every failed read overwrites.
  Cursor(const uint8_t* data, size_t begin, size_t end, std::string& error)
      : data_(data), pos_(begin), end_(end), error_(error) {}

  size_t pos() const { return pos_; }
  // Assumes pos_ never passes end_; byte and skip check before they advance.
  size_t left() const { return end_ - pos_; }
  bool atEnd() const { return pos_ >= end_; }

  // Returns false so that callers can write `return in.fail(...)`.
  bool fail(const std::string& what) {
    error_ = what + " at byte " + std::to_string(pos_);
    return false;
  }
  bool byte(uint8_t& out, const char* what) {
    if (pos_ >= end_) return fail(std::string("truncated MIDI file: ") + what + " missing");
    out = data_[pos_++];
    return true;
  }
  // Not bounds-checked: the caller must test atEnd first, as readTrack does.
  uint8_t peek() const { return data_[pos_]; }
  bool u16(uint16_t& out, const char* what) {
    uint8_t a = 0, b = 0;
    if (!byte(a, what) || !byte(b, what)) return false;
    // Big-endian, as every multi-byte number in the format is.
    out = static_cast<uint16_t>((a << 8) | b);
    return true;
  }
  bool u32(uint32_t& out, const char* what) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!byte(b, what)) return false;
      out = (out << 8) | b;
    }
    return true;
  }
  // A variable-length number: at most four bytes, seven bits each.
  bool vlq(uint32_t& out, const char* what) {
    // Example: bytes 0x81 0x00 give (1 << 7) | 0 = 128. At most four groups of seven bits, 28 bits
    // in all, so `out` cannot overflow.
    out = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!byte(b, what)) return false;
      out = (out << 7) | (b & 0x7Fu);
      if ((b & 0x80u) == 0) return true;
    }
    return fail(std::string("malformed MIDI file: ") + what + " longer than 4 bytes");
  }
  bool skip(uint32_t count, const char* what) {
    // Compared with left() rather than pos_ + count, so a huge count cannot wrap the sum.
    if (count > left()) {
      return fail(std::string("truncated MIDI file: ") + what + " of " + std::to_string(count) +
                  " bytes runs past the end of its chunk");
    }
    pos_ += count;
    return true;
  }
  const uint8_t* here() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  size_t pos_;
  size_t end_;
  std::string& error_;
};

// Only these four types go into File::conductor; tempo events are handled separately.
bool isConductorEvent(uint8_t type) {
  return type == kMetaMarker || type == kMetaSmpteOffset || type == kMetaTimeSignature ||
         type == kMetaKeySignature;
}

// Appends the track's channel messages in file order and adds tempo and conductor events to the
// file-wide lists. Each delta is below 2^28, so the 64-bit tick cannot wrap within a chunk of any
// real size. `running` is 0 when no running status applies.
bool readTrack(Cursor& in, Track& track, File& file) {
  uint64_t tick = 0;
  uint8_t running = 0;
  bool named = false;
  while (!in.atEnd()) {
    uint32_t delta = 0;
    if (!in.vlq(delta, "delta time")) return false;
    tick += delta;
    if (in.atEnd()) return in.fail("truncated MIDI file: event missing after delta time");
    uint8_t status = in.peek();
    // A status byte is consumed only when its high bit is set; otherwise the byte stays in place
    // as the first data byte under the running status.
    if (status & 0x80u) {
      // Cannot fail: atEnd was checked just above.
      in.byte(status, "status");
    } else if (running == 0) {
      return in.fail("malformed MIDI file: data byte " + hexByte(status) +
                     " without a running status");
    } else {
      status = running;
    }

    // A channel message, which sets the running status. A one-data-byte message leaves d[1] at 0,
    // so the unused byte of the packed message is always 0.
    if (status < kvmidi::system) {
      running = status;
      const int count = kvmidi::dataByteCount(status);
      uint8_t d[2] = {0, 0};
      for (int i = 0; i < count; ++i) {
        if (!in.byte(d[i], "data byte of a channel message")) return false;
        if (d[i] & 0x80u) {
          return in.fail("malformed MIDI file: data byte " + hexByte(d[i]) +
                         " where a value 0-127 belongs");
        }
      }
      track.events.push_back({tick, kvmidi::message(status, d[0], d[1])});
    } else if (status == 0xF0 || status == 0xF7) {
      // Running status is cleared by system-exclusive and meta events, so a data byte right after
      // one is an error.
      running = 0;
      uint32_t length = 0;
      if (!in.vlq(length, "system-exclusive length") || !in.skip(length, "system-exclusive event"))
        return false;
    } else if (status == 0xFF) {
      running = 0;
      uint8_t type = 0;
      uint32_t length = 0;
      if (!in.byte(type, "meta event type") || !in.vlq(length, "meta event length")) return false;
      // skip fails here, setting the truncation error.
      if (length > in.left()) return in.skip(length, "meta event");
      const uint8_t* body = in.here();
      // Returns before the body is skipped; read moves past the whole chunk by its declared length
      // anyway.
      if (type == 0x2F) return true;  // end of track; anything after it is ignored
      // Only the first track-name event is kept.
      if (type == 0x03 && !named) {
        track.name.assign(reinterpret_cast<const char*>(body), length);
        named = true;
      } else if (type == 0x51) {
        if (length != 3) {
          return in.fail("malformed MIDI file: tempo event of " + std::to_string(length) +
                         " bytes instead of 3");
        }
        const uint32_t micros = (uint32_t{body[0]} << 16) | (uint32_t{body[1]} << 8) | body[2];
        // Refused because a secondsPerTick of 0 would make TempoMap::ticks divide by zero.
        if (micros == 0) return in.fail("malformed MIDI file: tempo of 0 microseconds");
        file.tempos.push_back({tick, micros});
      } else if (isConductorEvent(type)) {
        file.conductor.push_back(
            {tick, type, std::string(reinterpret_cast<const char*>(body), length)});
      }
      // The result is not needed: length was checked against left() above.
      in.skip(length, "meta event");
    } else {
      return in.fail("malformed MIDI file: unexpected status byte " + hexByte(status));
    }
  }
  // The loop ends when the chunk's bytes run out.
  return true;  // a track without an end-of-track event ends with its chunk
}

void putU16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// Puts the low seven bits in first without a continuation bit, then higher groups with 0x80, and
// writes them out in reverse. Example: 128 gives bytes[0] = 0x00, then 0x81, written as 0x81 0x00.
void putVlq(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<uint8_t>(v & 0x7F);
  while (v >>= 7) bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(bytes[--n]);
}

// The delta time from `tick` to `at` (0 when `at` is not later), and `tick`
// moved on. A delta wider than a variable-length number holds (2^28 - 1) is
// bridged with empty text events, which readers skip.
void putDelta(std::vector<uint8_t>& out, uint64_t& tick, uint64_t at) {
  // The largest value a four-byte variable-length number holds, which is what Cursor::vlq reads
  // back.
  constexpr uint64_t widest = 0x0FFFFFFF;
  uint64_t delta = at > tick ? at - tick : 0;
  // Example: a delta of 2^28 + 5 writes one bridge (delta 2^28 - 1 plus an empty 0xFF 0x01 text
  // event), then a delta of 6.
  for (; delta > widest; delta -= widest) {
    putVlq(out, static_cast<uint32_t>(widest));
    out.insert(out.end(), {0xFF, 0x01, 0x00});
  }
  putVlq(out, static_cast<uint32_t>(delta));
  // `tick` never moves back, so an event at an earlier tick gets delta 0.
  if (at > tick) tick = at;
}

// A message a Standard MIDI File can hold: a channel status with data bytes 0-127.
bool writable(MidiMessage m) {
  const uint32_t status = kvmidi::statusOf(m);
  // Rejects statuses below noteOff (data bytes in the status position) and system messages; for
  // one-data-byte messages data2 is not checked.
  if (status < kvmidi::noteOff || status >= kvmidi::system) return false;
  const bool oneByte = kvmidi::dataByteCount(status) == 1;
  return (kvmidi::data1Of(m) & 0x80u) == 0 && (oneByte || (kvmidi::data2Of(m) & 0x80u) == 0);
}

}  // namespace

bool looksLikeMidiFile(const uint8_t* data, size_t size) {
  return size >= 4 && data[0] == 'M' && data[1] == 'T' && data[2] == 'h' && data[3] == 'd';
}

bool read(const uint8_t* data, size_t size, File& file, std::string& error) {
  // Reset first, so on failure `file` holds only what this read got before the error.
  file = File{};
  Cursor in(data, 0, size, error);
  if (!looksLikeMidiFile(data, size)) return in.fail("not a MIDI file: no MThd header");
  in.skip(4, "header");
  uint32_t headerLength = 0;
  uint16_t trackCount = 0, division = 0;
  if (!in.u32(headerLength, "header length")) return false;
  if (headerLength < 6) {
    return in.fail("malformed MIDI file: header length " + std::to_string(headerLength) +
                   " below 6");
  }
  // A header longer than 6 bytes is allowed; the extra bytes are skipped below.
  if (headerLength > in.left()) {
    return in.fail("truncated MIDI file: header of " + std::to_string(headerLength) + " bytes");
  }
  const size_t headerEnd = in.pos() + headerLength;
  if (!in.u16(file.format, "format") || !in.u16(trackCount, "track count") ||
      !in.u16(division, "division"))
    return false;
  if (file.format > 1) {
    return in.fail("unsupported MIDI file format " + std::to_string(file.format) +
                   " (0 and 1 are read)");
  }
  if (file.format == 0 && trackCount != 1) {
    return in.fail("malformed MIDI file: format 0 with " + std::to_string(trackCount) + " tracks");
  }
  file.division = static_cast<int16_t>(division);
  if (division == 0) return in.fail("malformed MIDI file: division of 0 ticks");
  if (division & 0x8000u) {
    // The high byte read as int8 and negated gives frames per second, e.g. 0xE7 gives 25.
    const int fps = -static_cast<int8_t>(division >> 8);
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0) {
      return in.fail("malformed MIDI file: SMPTE division " + hexByte(division >> 8) +
                     hexByte(division).substr(2));
    }
  }
  // Never negative: headerLength is at least 6 and exactly 6 bytes have been read.
  in.skip(static_cast<uint32_t>(headerEnd - in.pos()), "header");

  // Tracks are appended as they are found, so a header that claims 65535
  // tracks costs nothing unless the file really holds them.
  while (file.tracks.size() < trackCount) {
    // 8 bytes are needed for the chunk id plus its length, so the skip and u32 below cannot fail.
    if (in.left() < 8) {
      return in.fail("truncated MIDI file: header declares " + std::to_string(trackCount) +
                     " tracks, file holds " + std::to_string(file.tracks.size()));
    }
    const uint8_t* id = in.here();
    const bool isTrack = id[0] == 'M' && id[1] == 'T' && id[2] == 'r' && id[3] == 'k';
    std::string chunkName(reinterpret_cast<const char*>(id), 4);
    // Non-printable id bytes become '?' so the error stays one readable line.
    for (char& c : chunkName) c = (c >= 0x20 && c < 0x7F) ? c : '?';
    in.skip(4, "chunk");
    uint32_t length = 0;
    in.u32(length, "chunk length");
    if (length > in.left()) {
      return in.fail("truncated MIDI file: chunk " + chunkName + " declares " +
                     std::to_string(length) + " bytes, " + std::to_string(in.left()) + " left");
    }
    // Unknown chunks do not count toward trackCount; the loop goes on to the next chunk.
    if (!isTrack) {
      in.skip(length, "chunk");  // unknown chunks are skipped
      continue;
    }
    // Shares `error`, and its offsets stay absolute.
    Cursor track(data, in.pos(), in.pos() + length, error);
    file.tracks.emplace_back();
    // The track is added before it is read, so a failed read leaves a partial track in `file`.
    if (!readTrack(track, file.tracks.back(), file)) return false;
    in.skip(length, "track");
  }
  // Ties keep the order of the tracks they came from.
  std::stable_sort(file.tempos.begin(), file.tempos.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  std::stable_sort(file.conductor.begin(), file.conductor.end(),
                   [](const MetaEvent& a, const MetaEvent& b) { return a.tick < b.tick; });
  return true;
}

// Always writes format 1; the division goes out as its raw 16 bits and the track count is cut to
// 16 bits.
std::vector<uint8_t> write(const File& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  putU32(out, 6);
  putU16(out, 1);
  putU16(out, static_cast<unsigned>(file.tracks.size()));
  putU16(out, static_cast<uint16_t>(file.division));
  for (size_t t = 0; t < file.tracks.size(); ++t) {
    const Track& track = file.tracks[t];
    std::vector<uint8_t> body;
    if (!track.name.empty()) {
      body.insert(body.end(), {0x00, 0xFF, 0x03});
      putVlq(body, static_cast<uint32_t>(track.name.size()));
      body.insert(body.end(), track.name.begin(), track.name.end());
    }
    uint64_t tick = 0;
    // The first track carries the conductor events and the tempo map, merged
    // with its own events by tick.
    std::vector<MetaEvent> metas;
    if (t == 0) {
      metas = file.conductor;
      for (const TempoChange& tempo : file.tempos) {
        const uint32_t m = tempo.microsPerQuarter;
        metas.push_back(
            {tempo.tick,
             0x51,
             {static_cast<char>(m >> 16), static_cast<char>(m >> 8), static_cast<char>(m)}});
      }
      // Stable, so conductor events come before a tempo change at the same tick, since they were
      // added first.
      std::stable_sort(metas.begin(), metas.end(),
                       [](const MetaEvent& a, const MetaEvent& b) { return a.tick < b.tick; });
    }
    size_t nextMeta = 0;
    // Writes every pending meta event up to and including `until`, so a tempo change at tick T
    // comes before a note at T.
    const auto putMetasUntil = [&](uint64_t until) {
      for (; nextMeta < metas.size() && metas[nextMeta].tick <= until; ++nextMeta) {
        const MetaEvent& meta = metas[nextMeta];
        putDelta(body, tick, meta.tick);
        body.insert(body.end(), {0xFF, meta.type});
        putVlq(body, static_cast<uint32_t>(meta.data.size()));
        body.insert(body.end(), meta.data.begin(), meta.data.end());
      }
    };
    std::vector<TrackEvent> events;
    for (const TrackEvent& e : track.events)
      if (writable(e.message)) events.push_back(e);
    // Stable, so messages at the same tick keep their order in the track.
    std::stable_sort(events.begin(), events.end(),
                     [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
    for (const TrackEvent& e : events) {
      putMetasUntil(e.tick);
      putDelta(body, tick, e.tick);
      body.push_back(static_cast<uint8_t>(kvmidi::statusOf(e.message)));
      body.push_back(static_cast<uint8_t>(kvmidi::data1Of(e.message)));
      if (kvmidi::dataByteCount(kvmidi::statusOf(e.message)) == 2)
        body.push_back(static_cast<uint8_t>(kvmidi::data2Of(e.message)));
    }
    // Meta events after the last message, or all of them in a track with no messages.
    putMetasUntil(std::numeric_limits<uint64_t>::max());
    // End of track at delta 0 after the last event.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// In SMPTE mode every tick lasts the same time and tempos are ignored: -25 fps with 40 ticks per
// frame gives 1/1000 s per tick. 29 stands for 29.97 frames per second.
TempoMap::TempoMap(const File& file) {
  if (file.division < 0) {
    const int fps = -(file.division >> 8);
    const double framesPerSecond = fps == 29 ? 29.97 : fps;
    const double ticksPerFrame = std::max(1, file.division & 0xFF);
    segments_.push_back({0, 0.0, 1.0 / (framesPerSecond * ticksPerFrame)});
    return;
  }
  // Until the first tempo change the tempo is 500000 µs per quarter: at 480 ticks per quarter,
  // tick 960 is 1.0 s. Tempos must be sorted by tick, which read guarantees.
  const double division = std::max<int16_t>(file.division, 1);
  segments_.push_back({0, 0.0, kWriteMicrosPerQuarter * 1e-6 / division});
  for (const TempoChange& tempo : file.tempos) {
    const Segment& last = segments_.back();
    // Each segment starts at the time the previous segment reaches at its tick. A tempo at tick 0
    // adds a second segment at tick 0, and lookups choose the later of the two.
    const double at =
        last.seconds + static_cast<double>(tempo.tick - last.tick) * last.secondsPerTick;
    segments_.push_back({tempo.tick, at, tempo.microsPerQuarter * 1e-6 / division});
  }
}

double TempoMap::seconds(uint64_t tick) const {
  // upper_bound finds the first segment starting after `tick`; the one before it covers `tick`.
  // The first segment starts at tick 0, so it - 1 is always valid.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint64_t t, const Segment& s) { return t < s.tick; });
  const Segment& s = *(it - 1);
  return s.seconds + static_cast<double>(tick - s.tick) * s.secondsPerTick;
}

uint64_t TempoMap::ticks(double seconds) const {
  // Zero, negative and NaN times all map to tick 0.
  if (!(seconds > 0.0)) return 0;
  auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                             [](double t, const Segment& s) { return t < s.seconds; });
  const Segment& s = *(it - 1);
  // Rounded to the nearest tick.
  return s.tick + static_cast<uint64_t>(std::llround((seconds - s.seconds) / s.secondsPerTick));
}

bool toSamples(const File& file, double sampleRate, std::vector<TimedMessage>& out,
               std::string& error) {
  struct Item {
    uint64_t tick;
    MidiMessage message;
  };
  std::vector<Item> items;
  for (const Track& track : file.tracks)
    for (const TrackEvent& e : track.events) items.push_back({e.tick, e.message});
  // Stable: messages at the same tick keep the order of their tracks, then their order within a
  // track.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.tick < b.tick; });
  const TempoMap map(file);
  out.clear();
  out.reserve(items.size());
  for (const Item& item : items) {
    // Example: tick 960 on the default grid is 1.0 s, which at 48000 Hz is sample 48000.
    const double samples = std::round(map.seconds(item.tick) * sampleRate);
    // Written as a negated test so that NaN also fails.
    if (!(samples <= std::numeric_limits<int32_t>::max())) {
      error = "MIDI event at tick " + std::to_string(item.tick) +
              " lies beyond the 32-bit timestamp range at " + std::to_string(sampleRate) + " Hz";
      return false;
    }
    out.push_back({static_cast<int32_t>(samples), item.message});
  }
  return true;
}

namespace {

File plainGrid() {
  File file;
  file.division = kWriteDivision;
  file.tempos.push_back({0, kWriteMicrosPerQuarter});
  return file;
}

// The conductor of `song`: its division, tempo map and conductor events, and
// its name (the first track's name) on an otherwise empty first track.
File conductorOf(const File& song) {
  File file;
  file.division = song.division;
  file.tempos = song.tempos;
  file.conductor = song.conductor;
  // The name comes from the song's first track; the track's events are left empty.
  file.tracks.push_back({song.tracks.empty() ? std::string() : song.tracks.front().name, {}});
  return file;
}

}  // namespace

// conductor_ is declared before map_, so the map is built from an initialised conductor. Without a
// song sourceTicks_ stays empty and tick always converts the timestamp.
SongGrid::SongGrid(double sampleRate)
    : conductor_(plainGrid()), map_(conductor_), sampleRate_(sampleRate) {
  // plainGrid has no tracks; this adds the empty conductor track that file() promises.
  conductor_.tracks.emplace_back();
}

// map_ is built from the song itself, which has the same division and tempos as conductor_.
SongGrid::SongGrid(const File& song, double sampleRate)
    : conductor_(conductorOf(song)), map_(song), sampleRate_(sampleRate) {
  // The same messages in the same order as toSamples gives them.
  for (const Track& track : song.tracks)
    for (const TrackEvent& e : track.events) sourceTicks_.push_back(e.tick);
  // The ticks are sorted in the same order as the items toSamples sorts, so index i in one matches
  // index i in the other.
  std::stable_sort(sourceTicks_.begin(), sourceTicks_.end());
}

uint64_t SongGrid::tick(size_t source, int32_t sourceSample, int32_t sample) const {
  // Example on the plain grid: sample 48000 at 48000 Hz is 1.0 s, or tick 960.
  if (source >= sourceTicks_.size()) return map_.ticks(std::max(0, sample) / sampleRate_);
  const uint64_t from = sourceTicks_[source];
  // Returns the source's tick exactly, with no rounding from a round trip through seconds.
  if (sample == sourceSample) return from;
  // The subtraction is done in 64 bits so it cannot overflow. Example: 24000 samples at 48000 Hz
  // after a source at tick 960 on the plain grid is 1.5 s, or tick 1440.
  const double delay = static_cast<double>(int64_t{sample} - int64_t{sourceSample}) / sampleRate_;
  return map_.ticks(map_.seconds(from) + delay);
}

// Returns a copy, so the caller can append output tracks without changing the grid.
File SongGrid::file() const { return conductor_; }

}  // namespace kvhost::midi

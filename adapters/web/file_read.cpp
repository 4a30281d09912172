#include "file_read.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "input_messages.h"
#include "midi.h"
#include "midi_file.h"

namespace kvweb {

namespace {

FileMessage fileMessage(double seconds, MidiMessage message) {
  FileMessage out;
  out.seconds = seconds;
  out.size = static_cast<uint8_t>(kvmidi::wireLength(message));
  for (uint8_t i = 0; i < out.size; ++i) out.bytes[i] = static_cast<uint8_t>(message >> (8 * i));
  return out;
}

// The file's channel messages by tick, ties in file order, timed by its
// tempo map. A tick is not rounded to a sample: the time is the map's own.
void songMessages(const kvhost::midi::File& file, std::vector<FileMessage>& out) {
  std::vector<kvhost::midi::TrackEvent> events;
  for (const kvhost::midi::Track& track : file.tracks)
    events.insert(events.end(), track.events.begin(), track.events.end());
  std::stable_sort(events.begin(), events.end(),
                   [](const kvhost::midi::TrackEvent& a, const kvhost::midi::TrackEvent& b) {
                     return a.tick < b.tick;
                   });
  const kvhost::midi::TempoMap map(file);
  out.reserve(events.size());
  for (const kvhost::midi::TrackEvent& e : events)
    out.push_back(fileMessage(map.seconds(e.tick), e.message));
}

// Pairs each note-on with the note-off that ends it. The notes of each key
// (channel and note) still sounding form a queue, oldest first, linked
// through `next`, so pairing costs nothing per key that is never played.
void pairNotes(const std::vector<FileMessage>& messages, std::vector<FileNote>& notes) {
  constexpr size_t none = std::numeric_limits<size_t>::max();
  std::vector<size_t> first(16 * 128, none);
  std::vector<size_t> last(16 * 128, none);
  std::vector<size_t> next;
  for (const FileMessage& m : messages) {
    const uint32_t type = m.bytes[0] & 0xF0u;
    if (m.size != 3 || (type != kvmidi::noteOn && type != kvmidi::noteOff)) continue;
    const uint32_t channel = m.bytes[0] & 0x0Fu;
    const size_t key = channel * 128u + m.bytes[1];
    if (type == kvmidi::noteOn && m.bytes[2] > 0) {
      FileNote note;
      note.start = m.seconds;
      note.note = m.bytes[1];
      note.velocity = m.bytes[2];
      note.channel = static_cast<uint8_t>(channel);
      const size_t index = notes.size();
      notes.push_back(note);
      next.push_back(none);
      if (last[key] == none)
        first[key] = index;
      else
        next[last[key]] = index;
      last[key] = index;
    } else if (first[key] != none) {
      // The messages are in time order, so the end is never before the start.
      FileNote& ended = notes[first[key]];
      ended.end = m.seconds;
      ended.ended = 1;
      first[key] = next[first[key]];
      if (first[key] == none) last[key] = none;
    }
  }
}

// A time signature from `quarter` (quarter notes from the start) on.
struct Meter {
  double quarter = 0.0;
  uint8_t beats = 4;
  uint8_t beatPower = 2;
};

// Where a song without a beat of its own puts a quarter note: 120 beats a
// minute, as a file without a tempo event plays.
constexpr double kSecondsPerQuarter = kvhost::midi::kWriteMicrosPerQuarter * 1e-6;

// The bars of each meter up to the next, timed by `seconds` (quarter notes to
// seconds), until a bar begins at or after `end` or there are kMaxBars. A
// meter's bars are counted from its own start, so a bar never lies across
// two meters.
template <typename Seconds>
void addBars(const std::vector<Meter>& meters, double end, const Seconds& seconds,
             std::vector<FileBar>& bars) {
  for (size_t i = 0; i < meters.size(); ++i) {
    const Meter& meter = meters[i];
    const double length = meter.beats * 4.0 / std::ldexp(1.0, meter.beatPower);
    const double until =
        i + 1 < meters.size() ? meters[i + 1].quarter : std::numeric_limits<double>::infinity();
    // Within a millionth of a quarter of the next meter is the next meter's bar.
    for (double at = meter.quarter, k = 0; at < until - 1e-6; at = meter.quarter + ++k * length) {
      if (bars.size() == kMaxBars) return;
      FileBar bar;
      bar.start = seconds(at);
      bar.number = static_cast<uint32_t>(bars.size() + 1);
      bar.beats = meter.beats;
      bar.beatPower = meter.beatPower;
      bars.push_back(bar);
      if (!(bar.start < end)) return;
    }
  }
}

// A Standard MIDI File's bars: its time signatures (FF 58: beats, then the
// power of two of the beat's note value) in tick order, the last of those on
// one tick taking effect, one of no beats passed over.
void songBars(const kvhost::midi::File& file, double end, std::vector<FileBar>& bars) {
  const kvhost::midi::TempoMap map(file);
  const bool frames = file.division < 0;
  const double division = std::max<int16_t>(file.division, 1);
  // A tick, or a fraction of one, in seconds: the map is straight between
  // two ticks, since the tempo changes only on a tick.
  const auto tickSeconds = [&map](double tick) {
    const double whole = std::floor(std::min(tick, 1e18));
    const auto t = static_cast<uint64_t>(whole);
    const double at = map.seconds(t);
    return at + (tick - whole) * (map.seconds(t + 1) - at);
  };
  std::vector<Meter> meters{Meter{}};
  for (const kvhost::midi::MetaEvent& event : file.conductor) {
    if (event.type != kvhost::midi::kMetaTimeSignature || event.data.size() < 2) continue;
    Meter meter;
    meter.quarter = frames ? map.seconds(event.tick) / kSecondsPerQuarter
                           : static_cast<double>(event.tick) / division;
    meter.beats = static_cast<uint8_t>(event.data[0]);
    meter.beatPower = static_cast<uint8_t>(event.data[1]);
    if (meter.beats == 0) continue;
    if (meters.back().quarter == meter.quarter)
      meters.back() = meter;
    else
      meters.push_back(meter);
  }
  if (frames)
    addBars(
        meters, end, [](double quarter) { return quarter * kSecondsPerQuarter; }, bars);
  else
    addBars(
        meters, end, [&](double quarter) { return tickSeconds(quarter * division); }, bars);
}

}  // namespace

bool readFile(std::string_view input, std::string_view inputName, double sampleRate,
              FileContents& contents, std::string& error) {
  contents = {};
  const std::string name(inputName);
  if (input.size() > kvhost::kMaxInputBytes) {
    error = kvhost::inputTooLarge(name);
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  if (kvhost::midi::looksLikeMidiFile(bytes, input.size())) {
    kvhost::midi::File file;
    if (!kvhost::midi::read(bytes, input.size(), file, error)) {
      error = name + ": " + error;
      return false;
    }
    songMessages(file, contents.messages);
    songBars(file, contents.messages.empty() ? 0.0 : contents.messages.back().seconds,
             contents.bars);
  } else {
    kvhost::InputMessages list(sampleRate);
    if (!kvhost::readInputMessages(input, sampleRate, list, error)) {
      error = name + ": " + error;
      return false;
    }
    std::stable_sort(list.events.begin(), list.events.end(),
                     [](const kvhost::midi::TimedMessage& a, const kvhost::midi::TimedMessage& b) {
                       return a.timestamp < b.timestamp;
                     });
    contents.messages.reserve(list.events.size());
    for (const kvhost::midi::TimedMessage& m : list.events)
      contents.messages.push_back(fileMessage(m.timestamp / sampleRate, m.message));
    addBars(
        {Meter{}}, contents.messages.empty() ? 0.0 : contents.messages.back().seconds,
        [](double quarter) { return quarter * kSecondsPerQuarter; }, contents.bars);
  }
  pairNotes(contents.messages, contents.notes);
  return true;
}

}  // namespace kvweb

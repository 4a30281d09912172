#include "file_read.h"

#include <algorithm>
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
  }
  pairNotes(contents.messages, contents.notes);
  return true;
}

}  // namespace kvweb

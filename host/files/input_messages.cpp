#include "input_messages.h"

#include "event_list.h"

namespace kvhost {
namespace {

// Drops every message the rule refuses from `events`, counting it.
template <typename Event>
void keepWellFormed(std::vector<Event>& events, MidiDropCounts& dropped) {
  std::erase_if(
      events, [&](const Event& event) { return !dropped.admit(checkMidiMessage(event.message)); });
}

}  // namespace

bool readInputMessages(std::string_view data, double sampleRate, InputMessages& out,
                       std::string& error) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (midi::looksLikeMidiFile(bytes, data.size())) {
    midi::File file;
    if (!midi::read(bytes, data.size(), file, error)) return false;
    // In the tracks, before anything is timed, so that the grid's source
    // messages stay those that are played.
    for (midi::Track& track : file.tracks) keepWellFormed(track.events, out.dropped);
    if (!midi::toSamples(file, sampleRate, out.events, error)) return false;
    out.grid = midi::SongGrid(file, sampleRate);
    return true;
  }
  if (!parseEventList(data, out.events, error)) return false;
  keepWellFormed(out.events, out.dropped);
  return true;
}

std::string inputTooLarge(std::string_view name) {
  std::string line = "input '";
  line += name;
  line += "' is larger than 256 MiB";
  return line;
}

}  // namespace kvhost

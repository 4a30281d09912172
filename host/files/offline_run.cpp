#include "offline_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "midi.h"

namespace kvhost {
namespace {

// The file of every message in `sent` whose pin `chosen` takes.
template <typename Chosen>
std::vector<uint8_t> writeChosen(const midi::SongGrid& grid, const std::vector<GridMessage>& sent,
                                 const std::vector<TablePosition>& table,
                                 const std::vector<PinDescription>& descriptions,
                                 const Chosen& chosen) {
  std::map<int32_t, std::vector<midi::TrackEvent>> byPin;
  for (const GridMessage& m : sent)
    if (chosen(m.pin)) byPin[m.pin].push_back({m.tick, m.message});
  midi::File file = grid.file();
  for (auto& [pin, events] : byPin)
    file.tracks.push_back({pinNameAt(table, descriptions, pin), std::move(events)});
  return midi::write(file);
}

}  // namespace

std::vector<GridMessage> runOffline(HostedModule& module, InputMessages& input) {
  std::vector<midi::TimedMessage>& events = input.events;
  std::stable_sort(events.begin(), events.end(),
                   [](const midi::TimedMessage& a, const midi::TimedMessage& b) {
                     return a.timestamp < b.timestamp;
                   });
  const std::vector<SentMessage>& sent = module.sent();
  std::vector<GridMessage> out;
  out.reserve(sent.size() + events.size());  // most modules answer a message with one
  // What the module sent since the last call, as the answer to input message
  // `cause` (events.size() for none).
  const auto take = [&](size_t cause) {
    const bool answers = cause < events.size();
    const int32_t source =
        answers && cause <= size_t{INT32_MAX} ? static_cast<int32_t>(cause) : int32_t{-1};
    for (size_t k = out.size(); k < sent.size(); ++k) {
      const SentMessage& s = sent[k];
      const int32_t from = answers ? events[cause].timestamp : s.timestamp;
      out.push_back(
          {s.pin, s.message, s.timestamp, input.grid.tick(cause, from, s.timestamp), source});
    }
  };
  take(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    module.sendMidi(events[i].timestamp, events[i].message);
    module.deliverPostedEvents();
    take(i);
  }
  return out;
}

std::vector<NoteRoute> noteRoutes(const InputMessages& input,
                                  const std::vector<GridMessage>& sent) {
  using kvmidi::startsNote;
  std::vector<NoteRoute> routes;
  // The sources rise along `sent`, so the input is counted once, as it goes.
  size_t counted = 0;      // input messages counted so far
  uint32_t notes = 0;      // note-ons among them
  size_t firstOfNote = 0;  // the first route of the latest note in `routes`
  for (const GridMessage& m : sent) {
    if (m.source < 0 || !startsNote(m.message)) continue;
    const auto source = static_cast<size_t>(m.source);
    if (source >= input.events.size()) continue;
    const MidiMessage cause = input.events[source].message;
    if (!startsNote(cause) || kvmidi::data1Of(cause) != kvmidi::data1Of(m.message)) continue;
    if (source < counted) {
      // Another note-on of the same note: a pin once.
      const bool known =
          std::any_of(routes.begin() + static_cast<std::ptrdiff_t>(firstOfNote), routes.end(),
                      [&](const NoteRoute& r) { return r.pin == m.pin; });
      if (!known) routes.push_back({notes - 1, m.pin});
      continue;
    }
    for (; counted <= source; ++counted)
      notes += startsNote(input.events[counted].message) ? 1u : 0u;
    firstOfNote = routes.size();
    routes.push_back({notes - 1, m.pin});
  }
  return routes;
}

std::vector<uint8_t> writeSentFile(const midi::SongGrid& grid, const std::vector<GridMessage>& sent,
                                   const std::vector<TablePosition>& table,
                                   const std::vector<PinDescription>& descriptions,
                                   const std::vector<int32_t>& pins) {
  return writeChosen(grid, sent, table, descriptions, [&](int32_t pin) {
    return std::find(pins.begin(), pins.end(), pin) != pins.end();
  });
}

std::vector<uint8_t> writeSentFile(const midi::SongGrid& grid, const std::vector<GridMessage>& sent,
                                   const std::vector<TablePosition>& table,
                                   const std::vector<PinDescription>& descriptions) {
  return writeChosen(grid, sent, table, descriptions, [](int32_t) { return true; });
}

}  // namespace kvhost

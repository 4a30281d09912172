#include "offline_run.h"

#include <algorithm>
#include <map>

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
  // The input message each sent message answers (none for one sent before the first).
  std::vector<size_t> causes(module.sent().size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    module.sendMidi(events[i].timestamp, events[i].message);
    module.deliverPostedEvents();
    causes.resize(module.sent().size(), i);
  }
  std::vector<GridMessage> out;
  out.reserve(module.sent().size());
  for (size_t k = 0; k < module.sent().size(); ++k) {
    const SentMessage& s = module.sent()[k];
    const size_t cause = causes[k];
    const int32_t from = cause < events.size() ? events[cause].timestamp : s.timestamp;
    out.push_back({s.pin, s.message, s.timestamp, input.grid.tick(cause, from, s.timestamp)});
  }
  return out;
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

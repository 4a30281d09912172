// A whole input put through a module at once, as `kvhost run` does it: every
// message of a MIDI file or a text event list in time order, and what the
// module sent in answer placed on the input's timing grid; then the format-1
// MIDI file of what chosen output pins sent, lined up with the song's bars.
// Any host that runs a file through a module (kvhost, the web build) gets
// the same messages, the same ticks and the same file bytes from here. For
// playing in real time see realtime_engine.h.
#pragma once

#include <cstdint>
#include <vector>

#include "boundary.h"
#include "hosted_module.h"
#include "input_messages.h"
#include "midi_file.h"
#include "pin_description.h"
#include "pin_table.h"

namespace kvhost {

// A message the module sent, with where it lies on the input's grid.
struct GridMessage {
  int32_t pin = 0;
  MidiMessage message = 0;
  int32_t timestamp = 0;  // in samples, as the module sent it
  // On the grid: the tick of the input message the module was handling when
  // it sent this one, or for a later timestamp (a delayed note-on) the tick
  // the grid's tempo map gives for that time (midi::SongGrid::tick).
  uint64_t tick = 0;
  // The input message the module was handling when it sent this one: its
  // index in the input's events as played (runOffline sorts them), or -1 for
  // one sent before the first (while the module was opened or set). A message
  // timed later than that input message still answers it: rv_Solonote sends
  // its delayed note-on while handling the note-on that makes it sound.
  int32_t source = -1;
  bool operator==(const GridMessage&) const = default;
};

// An input note a module started on an output pin: `pin` sent a note-on
// (velocity above 0) of the note's key while the module handled the note's
// note-on.
struct NoteRoute {
  uint32_t note = 0;  // the input's note-ons with a velocity above 0 counted as played, from 0
  int32_t pin = 0;
  bool operator==(const NoteRoute&) const = default;
};

// Puts `input` through `module`, which the caller has opened and set (sample
// rate, pin count, settings). First sorts input.events by timestamp, ties in
// the order read (for a song that is the order of the grid's source
// messages, so nothing moves); afterwards they are the messages as played.
// Then sends each one and delivers what the module posts in answer. Returns
// every message in module.sent(), oldest first, with its tick: one sent
// before the first input message (while the module was opened or set) lies
// at its own time.
std::vector<GridMessage> runOffline(HostedModule& module, InputMessages& input);

// Where the input's notes went: for `sent`, what runOffline returned for
// `input`, every note-on of a key (velocity above 0) that the module sent
// while it handled an input note-on of the same key, whatever the channel,
// delayed or not; once per note and pin, in the order sent (so by note).
// A note-on sent while the module handled anything else starts no input
// note: rv_Solonote's held note that sounds again when the note above it is
// released answers that release, and its own note-on, swallowed when it came,
// went nowhere.
std::vector<NoteRoute> noteRoutes(const InputMessages& input, const std::vector<GridMessage>& sent);

// The format-1 MIDI file of what `pins` sent: the grid's own file (its
// conductor track first, see midi::SongGrid::file), then one track per pin
// of `pins` that sent anything, in pin order, named as the host shows the pin
// (pinNameAt). A pin of `pins` that sent nothing gets no track. The bytes of
// `kvhost run ... --only PIN -o OUT.mid` for {PIN}.
std::vector<uint8_t> writeSentFile(const midi::SongGrid& grid, const std::vector<GridMessage>& sent,
                                   const std::vector<TablePosition>& table,
                                   const std::vector<PinDescription>& descriptions,
                                   const std::vector<int32_t>& pins);

// The same for every pin that sent anything: `kvhost run ... -o OUT.mid`.
std::vector<uint8_t> writeSentFile(const midi::SongGrid& grid, const std::vector<GridMessage>& sent,
                                   const std::vector<TablePosition>& table,
                                   const std::vector<PinDescription>& descriptions);

}  // namespace kvhost

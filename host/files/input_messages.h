// The MIDI a host takes from the user's input, as the messages a module
// gets. Every reader the host has (the Standard MIDI File reader, the text
// event list) is chosen here, and its messages pass the rule for MIDI from
// outside (host/midi_input.h) here, once: only well-formed messages reach a
// module, the rest are dropped and counted by reason. A reader or adapter
// added later is added here and so passes the same rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "midi_file.h"
#include "midi_input.h"

namespace kvhost {

struct InputMessages {
  explicit InputMessages(double sampleRate) : grid(sampleRate) {}
  // The well-formed messages in the order read, timed in samples.
  std::vector<midi::TimedMessage> events;
  // The song's timing grid for a Standard MIDI File, the plain one else.
  midi::SongGrid grid;
  MidiDropCounts dropped;
};

// The most input a host reads: a song larger than this is refused, with
// inputTooLarge's line naming it.
constexpr size_t kMaxInputBytes = size_t{256} << 20;
std::string inputTooLarge(std::string_view name);

// Reads `data` as a Standard MIDI File when it starts like one, else as a
// text event list, at `sampleRate` samples a second. False and `error` set
// for input that does not read (a malformed or truncated file, a line of the
// list that does not parse); a malformed message in input that reads is
// dropped and counted, never an error.
bool readInputMessages(std::string_view data, double sampleRate, InputMessages& out,
                       std::string& error);

}  // namespace kvhost

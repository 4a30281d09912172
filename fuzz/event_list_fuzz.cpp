// The text event-list reader on any text: a list or a "line N: ..." error,
// never a crash or a hang. Every message read prints as a line that reads
// back to the same timestamp and word. What a module gets of the list (the
// input kvhost run reads) is exactly its well-formed messages, in order, and
// every other one is counted as dropped.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "event_list.h"
#include "input_messages.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "reader invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  kvhost::InputMessages input(44100.0);
  std::string inputError;
  const bool read = kvhost::readInputMessages(text, 44100.0, input, inputError);
  if (!kvhost::parseEventList(text, messages, error)) {
    if (error.rfind("line ", 0) != 0) fail("error without a line number:", error);
    if (read || inputError != error) fail("input read differently from the list:", inputError);
    return 0;
  }
  if (!read) fail("list read, input refused:", inputError);
  size_t kept = 0;
  for (const kvhost::midi::TimedMessage& m : messages) {
    if (kvhost::checkMidiMessage(m.message) != kvhost::MidiDefect::none) continue;
    if (kept >= input.events.size() || !(input.events[kept] == m)) fail("well-formed lost", "");
    ++kept;
  }
  if (kept != input.events.size() || kept + input.dropped.total() != messages.size())
    fail("input is not the list's well-formed messages", "");
  for (const kvhost::midi::TimedMessage& m : messages) {
    const std::string line = kvhost::formatLine(m.timestamp, 3, "Out \"1\"", m.message);
    std::vector<kvhost::midi::TimedMessage> back;
    if (!kvhost::parseEventList(line, back, error)) fail("printed line unreadable:", line);
    if (back.size() != 1 || !(back[0] == m)) fail("printed line reads differently:", line);
  }
  return 0;
}

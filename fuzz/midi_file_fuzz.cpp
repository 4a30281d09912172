// The Standard MIDI File reader on any bytes: a parsed file or a one-line
// error, never a crash, a hang or an allocation the bytes do not justify. A
// file that parses also converts to timed messages, and what the writer
// makes of it reads back to the same tracks and conductor events. The reader
// yields only well-formed messages: the input kvhost run reads from the file
// drops none of them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input_messages.h"
#include "midi_file.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "reader invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvhost::midi;
  File file;
  std::string error;
  if (!read(data, size, file, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) fail("bad error text", error);
    return 0;
  }
  std::vector<TimedMessage> timed;
  std::string timingError;
  const bool timedOk = toSamples(file, 44100.0, timed, timingError);
  if (!timedOk && timingError.empty()) fail("toSamples failed without an error", "");
  kvhost::InputMessages input(44100.0);
  std::string inputError;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (kvhost::readInputMessages(bytes, 44100.0, input, inputError) != timedOk)
    fail("input read differently from the file:", inputError);
  if (timedOk && (input.dropped.total() != 0 || input.events != timed))
    fail("the reader yielded a malformed message", input.dropped.summary());

  const std::vector<uint8_t> written = write(file);
  File again;
  if (!read(written.data(), written.size(), again, error)) fail("written file unreadable", error);
  if (again.tracks.size() != file.tracks.size()) fail("track count changed", "");
  if (again.conductor != file.conductor) fail("conductor events changed", "");
  for (size_t i = 0; i < file.tracks.size(); ++i) {
    if (again.tracks[i].events != file.tracks[i].events) {
      fail("events changed in track", std::to_string(i));
    }
  }
  return 0;
}

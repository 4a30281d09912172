// The C functions engine.js calls: the only exports of the web build. Texts
// come in as UTF-8 bytes with their length, in memory engine.js allocated
// with kv_web_alloc; numbers and pointers go back as they are. A function
// that fails answers 0 or null and leaves one line in kv_web_error(), the
// line kvhost prints for the same mistake, without the program's name.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_read.h"
#include "file_run.h"
#include "live_player.h"
#include "message_text.h"
#include "module_catalog.h"

namespace {

std::string lastError;

// kvhost's messages are single lines.
void fail(const std::string& message) { lastError = kvhost::oneLine(message); }

std::string_view text(const char* bytes, size_t size) {
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
}

// The index of the module called `name`, or -1 with the error set.
int32_t findModule(std::string_view name) {
  std::string nearest;
  const int32_t index = kvweb::moduleIndex(name, nearest);
  if (index < 0) fail("module '" + std::string(name) + "' not found" + nearest);
  return index;
}

// A processFile call: its settings as they come, then its files.
struct WebRun {
  kvweb::FileRunRequest request;
  std::vector<kvweb::PinFile> files;
};

// Its file number `file`, or an empty one past the last.
const kvweb::PinFile& fileOf(const WebRun* run, size_t file) noexcept {
  static const kvweb::PinFile none;
  return file < run->files.size() ? run->files[file] : none;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* kv_web_alloc(size_t size) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

EMSCRIPTEN_KEEPALIVE void kv_web_free(void* memory) noexcept { std::free(memory); }

EMSCRIPTEN_KEEPALIVE const char* kv_web_error() noexcept { return lastError.c_str(); }

// Every module as JSON (module_catalog.h), made once.
EMSCRIPTEN_KEEPALIVE const char* kv_web_modules() noexcept {
  static const std::string json = kvweb::catalogJson();
  return json.c_str();
}

// --- processFile -----------------------------------------------------------

EMSCRIPTEN_KEEPALIVE WebRun* kv_web_run_new(const char* name, size_t nameSize) noexcept {
  const int32_t index = findModule(text(name, nameSize));
  if (index < 0) return nullptr;
  auto* run = new WebRun();
  run->request.moduleIndex = index;
  return run;
}

EMSCRIPTEN_KEEPALIVE void kv_web_run_delete(WebRun* run) noexcept { delete run; }

// A setting as "PIN=VALUE", checked when the file is run, as kvhost checks --set.
EMSCRIPTEN_KEEPALIVE void kv_web_run_add_set(WebRun* run, const char* assignment,
                                             size_t size) noexcept {
  run->request.settings.emplace_back(text(assignment, size));
}

// Runs the file of `size` bytes at `data`; `name` begins an error about it.
// 1 when the files are ready, 0 with the error set.
EMSCRIPTEN_KEEPALIVE int kv_web_run_process(WebRun* run, const char* data, size_t size,
                                            double sampleRate, const char* name, size_t nameSize,
                                            int combined) noexcept {
  run->request.input = text(data, size);
  run->request.inputName = text(name, nameSize);
  run->request.sampleRate = sampleRate;
  run->request.combined = combined != 0;
  std::string error;
  const bool ran = kvweb::runFile(run->request, run->files, error);
  run->request.input = {};
  run->request.inputName = {};
  if (!ran) fail(error);
  return ran ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_run_file_count(WebRun* run) noexcept {
  return run->files.size();
}

// A file past the count is an empty one, with no pin.
EMSCRIPTEN_KEEPALIVE const char* kv_web_run_file_pin(WebRun* run, size_t file) noexcept {
  return fileOf(run, file).pin.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kv_web_run_file_data(WebRun* run, size_t file) noexcept {
  return fileOf(run, file).bytes.data();
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_run_file_size(WebRun* run, size_t file) noexcept {
  return fileOf(run, file).bytes.size();
}

// The input notes the file's pin started (PinFile::inputNotes), as many u32
// as kv_web_run_file_note_count says.
EMSCRIPTEN_KEEPALIVE size_t kv_web_run_file_note_count(WebRun* run, size_t file) noexcept {
  return fileOf(run, file).inputNotes.size();
}

EMSCRIPTEN_KEEPALIVE const uint32_t* kv_web_run_file_notes(WebRun* run, size_t file) noexcept {
  return fileOf(run, file).inputNotes.data();
}

// --- readFile --------------------------------------------------------------

// Reads the file of `size` bytes at `data` (a text event list's timestamps
// at `sampleRate`); `name` begins an error about it. Null with the error set
// when it does not read.
EMSCRIPTEN_KEEPALIVE kvweb::FileContents* kv_web_read_new(const char* data, size_t size,
                                                          double sampleRate, const char* name,
                                                          size_t nameSize) noexcept {
  auto contents = std::make_unique<kvweb::FileContents>();
  std::string error;
  if (kvweb::readFile(text(data, size), text(name, nameSize), sampleRate, *contents, error))
    return contents.release();
  fail(error);
  return nullptr;
}

EMSCRIPTEN_KEEPALIVE void kv_web_read_delete(kvweb::FileContents* contents) noexcept {
  delete contents;
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_read_message_count(kvweb::FileContents* contents) noexcept {
  return contents->messages.size();
}

EMSCRIPTEN_KEEPALIVE const kvweb::FileMessage* kv_web_read_messages(
    kvweb::FileContents* contents) noexcept {
  return contents->messages.data();
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_read_note_count(kvweb::FileContents* contents) noexcept {
  return contents->notes.size();
}

EMSCRIPTEN_KEEPALIVE const kvweb::FileNote* kv_web_read_notes(
    kvweb::FileContents* contents) noexcept {
  return contents->notes.data();
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_read_bar_count(kvweb::FileContents* contents) noexcept {
  return contents->bars.size();
}

EMSCRIPTEN_KEEPALIVE const kvweb::FileBar* kv_web_read_bars(
    kvweb::FileContents* contents) noexcept {
  return contents->bars.data();
}

// --- live ------------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE kvweb::LivePlayer* kv_web_live_new(const char* name, size_t nameSize,
                                                        double sampleRate) noexcept {
  const int32_t index = findModule(text(name, nameSize));
  if (index < 0) return nullptr;
  std::string error;
  auto player = kvweb::LivePlayer::make(index, sampleRate, error);
  if (!player) fail(error);
  return player.release();
}

EMSCRIPTEN_KEEPALIVE void kv_web_live_delete(kvweb::LivePlayer* player) noexcept { delete player; }

// A setting as "PIN=VALUE"; `initial` for those given when playing starts.
EMSCRIPTEN_KEEPALIVE int kv_web_live_set(kvweb::LivePlayer* player, const char* assignment,
                                         size_t size, int initial) noexcept {
  std::string error;
  if (player->set(text(assignment, size), initial != 0, error)) return 1;
  fail(error);
  return 0;
}

EMSCRIPTEN_KEEPALIVE size_t kv_web_live_output_count(kvweb::LivePlayer* player) noexcept {
  return player->outputNames().size();
}

EMSCRIPTEN_KEEPALIVE const char* kv_web_live_output_name(kvweb::LivePlayer* player,
                                                         size_t port) noexcept {
  return port < player->outputNames().size() ? player->outputNames()[port].c_str() : "";
}

// `bytes` holds min(size, LivePlayer::kInputBytes) bytes of a message of `size`.
EMSCRIPTEN_KEEPALIVE size_t kv_web_live_send(kvweb::LivePlayer* player, const uint8_t* bytes,
                                             size_t size, double timeMs) noexcept {
  return player->send(bytes, size, timeMs);
}

// Returns how many note-offs kv_web_live_output holds; 1 in *done once every
// note is released.
EMSCRIPTEN_KEEPALIVE size_t kv_web_live_stop(kvweb::LivePlayer* player, double timeMs,
                                             int* done) noexcept {
  bool all = true;
  const size_t count = player->stop(timeMs, all);
  *done = all ? 1 : 0;
  return count;
}

EMSCRIPTEN_KEEPALIVE const kvweb::LiveOutput* kv_web_live_output(
    kvweb::LivePlayer* player) noexcept {
  return player->output();
}

// Malformed input dropped for `reason` (a kvhost::MidiDefect), or in all for
// -1; messages lost for want of room for -2.
EMSCRIPTEN_KEEPALIVE double kv_web_live_dropped(kvweb::LivePlayer* player, int reason) noexcept {
  if (reason == -2) return static_cast<double>(player->lost());
  if (reason < 0 || static_cast<size_t>(reason) >= kvhost::kMidiDefectCount)
    return static_cast<double>(player->malformed().total());
  return static_cast<double>(player->malformed().count(static_cast<kvhost::MidiDefect>(reason)));
}

// "2 malformed MIDI messages dropped (1 system exclusive, 1 truncated)", or "".
EMSCRIPTEN_KEEPALIVE const char* kv_web_live_dropped_summary(kvweb::LivePlayer* player) noexcept {
  static std::string summary;
  summary = player->malformed().summary();
  return summary.c_str();
}

// The number of reasons a message is dropped for, from 1 (reason 0 is a
// well-formed message) to this less one.
EMSCRIPTEN_KEEPALIVE int kv_web_midi_defect_count() noexcept {
  return static_cast<int>(kvhost::kMidiDefectCount);
}

EMSCRIPTEN_KEEPALIVE const char* kv_web_midi_defect_name(int reason) noexcept {
  return kvhost::midiDefectName(static_cast<kvhost::MidiDefect>(reason));
}

}  // extern "C"

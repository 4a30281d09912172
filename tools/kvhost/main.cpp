// kvhost: shows, runs and validates module libraries from the command line.
//
//   kvhost info MODULE
//   kvhost run MODULE [INPUT] [--set PIN=VALUE]... [--pins N] [--only PIN]
//              [-o OUT.mid] [--svg ROLL.svg] [--sample-rate HZ]
//   kvhost validate MODULE... [--trace]
//   kvhost live MODULE [--name CLIENT] [--set PIN=VALUE]... [--in PORT]...
//               [--out PIN=PORT]... [--monitor] [--stats]
//   kvhost ports
//
// Bad input (a missing file, a library that is not one, a malformed MIDI
// file or event list, an unknown pin or value, an unknown option) ends the
// run with one line on standard error naming the problem and the value,
// exit status 2, and no file written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_list.h"
#include "live.h"
#include "midi_file.h"
#include "module_library.h"
#include "piano_roll.h"
#include "process.h"
#include "reference_host.h"
#include "validate.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;
using kvhost::midi::TimedMessage;

namespace {

// Bad input: reported as one line, exit status 2.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

#if defined(_WIN32)
constexpr const char* kLibrarySuffix = ".kvm";
constexpr char kPathListSeparator = ';';
#else
constexpr const char* kLibrarySuffix = ".so";
constexpr char kPathListSeparator = ':';
#endif

constexpr size_t kMaxInputBytes = size_t{256} << 20;

// A MODULE argument: a path, or a bare name looked up in modules/ beside
// this executable and then in each folder of KVHOST_MODULE_PATH.
std::string resolveModule(const std::string& name) {
  std::error_code ignored;
  const bool isPath = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
  if (isPath) {
    if (!fs::exists(name, ignored)) throw BadInput("module '" + name + "' not found");
    return name;
  }
  std::vector<std::string> dirs = {
      (fs::path(kvhost::currentExecutable()).parent_path() / "modules").string()};
  if (const char* list = std::getenv("KVHOST_MODULE_PATH")) {
    std::string rest = list;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find(kPathListSeparator, start);
      if (end == std::string::npos) end = rest.size();
      if (end > start) dirs.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
  }
  std::vector<std::string> fileNames = {name};
  const std::string suffix = kLibrarySuffix;
  if (name.size() < suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    fileNames.insert(fileNames.begin(), name + suffix);
  for (const std::string& dir : dirs) {
    for (const std::string& file : fileNames) {
      const fs::path candidate = fs::path(dir) / file;
      if (fs::is_regular_file(candidate, ignored)) return candidate.string();
    }
  }
  if (fs::is_regular_file(name, ignored)) return name;
  throw BadInput("module '" + name + "' not found in " + dirs.front() +
                 " or the folders of KVHOST_MODULE_PATH");
}

std::unique_ptr<kvhost::ModuleLibrary> loadModule(const std::string& name) {
  std::string error;
  auto library = kvhost::ModuleLibrary::load(resolveModule(name), error);
  if (!library) throw BadInput(error);
  return library;
}

std::string readInput(const std::string& path) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) throw BadInput("cannot read '" + path + "': " + std::strerror(errno));
  std::string data;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, got);
    if (data.size() > kMaxInputBytes) {
      if (file != stdin) std::fclose(file);
      throw BadInput("input '" + path + "' is larger than 256 MiB");
    }
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) throw BadInput("cannot read '" + path + "': read error");
  return data;
}

// The built-in example: one bar at 120 beats per minute of a bass line
// (channel 2), two chords (channel 3) and a melody with a pitch bend (channel 1).
std::vector<TimedMessage> examplePhrase(double sampleRate) {
  struct Step {
    double beat;
    MidiMessage message;
  };
  auto on = [](unsigned channel, unsigned note, unsigned velocity) {
    return static_cast<MidiMessage>(0x90 | (channel - 1) | note << 8 | velocity << 16);
  };
  auto off = [](unsigned channel, unsigned note) {
    return static_cast<MidiMessage>(0x80 | (channel - 1) | note << 8);
  };
  // The melody leads: at a chord change its new note comes first, and at the
  // end its last note is released last.
  const std::vector<Step> steps = {
      {0.0, 0xC1 | 33 << 8},             // bass: program 33
      {0.0, 0xB0 | 7 << 8 | 100 << 16},  // melody: volume 100
      {0.0, on(1, 76, 100)},
      {0.0, on(3, 67, 70)},
      {0.0, on(3, 64, 70)},
      {0.0, on(3, 60, 70)},
      {0.0, on(2, 36, 90)},
      {0.9, off(1, 76)},
      {1.0, on(1, 79, 96)},
      {1.9, off(1, 79)},
      {2.0, on(1, 81, 110)},
      {2.0, off(3, 67)},
      {2.0, off(3, 64)},
      {2.0, off(3, 60)},
      {2.0, off(2, 36)},
      {2.0, on(3, 64, 70)},
      {2.0, on(3, 60, 70)},
      {2.0, on(3, 57, 70)},
      {2.0, on(2, 33, 90)},
      {2.5, 0xE0 | 0x00 << 8 | 0x48 << 16},  // bend up
      {3.0, 0xE0 | 0x00 << 8 | 0x40 << 16},  // back to the centre
      {3.4, off(1, 81)},
      {3.5, on(1, 79, 90)},
      {4.0, off(3, 64)},
      {4.0, off(3, 60)},
      {4.0, off(3, 57)},
      {4.0, off(2, 33)},
      {4.0, off(1, 79)},
  };
  std::vector<TimedMessage> out;
  for (const Step& step : steps)
    out.push_back({static_cast<int32_t>(step.beat * 0.5 * sampleRate + 0.5), step.message});
  return out;
}

// Writes every file to a temporary name first and renames them all only
// when every one was written completely.
class OutputFiles {
 public:
  void add(const std::string& path, const std::string& content) {
    files_.push_back({path, content});
  }
  void commit() {
    std::vector<std::string> temporaries;
    auto removeAll = [&] {
      for (const std::string& t : temporaries) std::remove(t.c_str());
    };
    for (const auto& [path, content] : files_) {
      const std::string temporary = path + ".kvhost-partial";
      std::FILE* file = std::fopen(temporary.c_str(), "wb");
      if (!file) {
        const std::string reason = std::strerror(errno);
        removeAll();
        throw BadInput("cannot write '" + path + "': " + reason);
      }
      temporaries.push_back(temporary);
      const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
      if (std::fclose(file) != 0 || !written) {
        removeAll();
        throw BadInput("cannot write '" + path + "'");
      }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
#if defined(_WIN32)
      const bool moved = MoveFileExA(temporaries[i].c_str(), files_[i].first.c_str(),
                                     MOVEFILE_REPLACE_EXISTING) != 0;
#else
      const bool moved = std::rename(temporaries[i].c_str(), files_[i].first.c_str()) == 0;
#endif
      if (!moved) {
        removeAll();
        throw BadInput("cannot write '" + files_[i].first + "'");
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

const char* dataTypeName(int32_t type) {
  switch (type) {
    case kvEnumeration:
      return "enumeration";
    case kvMidi:
      return "midi";
    case kvByteValue:
      return "byte";
    case kvAudio:
      return "audio";
    case kvFloatValue:
      return "float";
    case kvInteger:
      return "integer";
    default:
      return "other";
  }
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t i = 0; i < row.size(); ++i)
      line += " " + row[i] +
              (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 1, ' ') : "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

int commandInfo(const std::string& module) {
  const auto library = loadModule(module);
  kvhost::ModuleInfo info;
  std::string error;
  if (!kvhost::readModuleInfo(*library, info, error)) throw BadInput(error);
  auto object = kvhost::HostedModule::make(*library, error);
  if (!object) throw BadInput(error);
  const auto& pins = object->describePins();
  std::printf("name:       %s\nidentifier: %s\nlibrary:    %s\nhelp:\n", info.name.c_str(),
              info.identifier.c_str(), library->path().c_str());
  size_t start = 0;
  while (start <= info.helpText.size()) {
    size_t end = info.helpText.find('\n', start);
    if (end == std::string::npos) end = info.helpText.size();
    const std::string line = info.helpText.substr(start, end - start);
    std::printf(line.empty() ? "\n" : "  %s\n", line.c_str());
    start = end + 1;
  }
  std::printf("pins (%zu):\n", pins.size());
  bool anyFlags = false;
  for (const auto& pin : pins) anyFlags = anyFlags || pin.flags != 0;
  std::vector<std::vector<std::string>> rows = {
      {"index", "name", "direction", "type", "default", "choices"}};
  if (anyFlags) rows[0].push_back("flags");
  for (const auto& pin : pins) {
    std::vector<std::string> row = {std::to_string(pin.descriptionIndex),
                                    pin.name,
                                    pin.direction == kvPinInput    ? "input"
                                    : pin.direction == kvPinOutput ? "output"
                                                                   : std::to_string(pin.direction),
                                    dataTypeName(pin.dataType),
                                    pin.defaultValue.value_or("-"),
                                    pin.choiceList.value_or("-")};
    if (anyFlags) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(pin.flags));
      row.push_back(flags);
    }
    rows.push_back(row);
  }
  printTable(rows);
  return 0;
}

struct RunOptions {
  std::string module;
  std::string input;
  std::vector<std::string> sets;
  std::optional<int32_t> pins;
  std::optional<std::string> only;
  std::string midiOut;
  std::string svgOut;
  double sampleRate = 44100.0;
};

int commandRun(const RunOptions& options) {
  const auto library = loadModule(options.module);

  std::vector<TimedMessage> events;
  std::string inputName = "built-in example";
  if (options.input.empty()) {
    events = examplePhrase(options.sampleRate);
  } else {
    inputName = options.input == "-" ? "standard input" : options.input;
    const std::string data = readInput(options.input);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    std::string error;
    if (kvhost::midi::looksLikeMidiFile(bytes, data.size())) {
      kvhost::midi::File file;
      if (!kvhost::midi::read(bytes, data.size(), file, error) ||
          !kvhost::midi::toSamples(file, options.sampleRate, events, error))
        throw BadInput(inputName + ": " + error);
    } else if (!kvhost::parseEventList(data, events, error)) {
      throw BadInput(inputName + ": " + error);
    }
  }

  std::string error;
  auto object = kvhost::HostedModule::make(*library, error);
  if (!object) throw BadInput(error);
  const auto& descriptions = object->describePins();
  object->setSampleRate(static_cast<float>(options.sampleRate));
  object->open(options.pins);
  for (const std::string& set : options.sets) {
    const size_t equals = set.find('=');
    if (equals == std::string::npos || equals == 0)
      throw BadInput("--set '" + set + "' is not PIN=VALUE");
    if (!object->setPinValue(set.substr(0, equals), set.substr(equals + 1), error))
      throw BadInput("--set " + set + ": " + error);
  }

  // Table positions and their names.
  const auto& table = object->table();
  auto pinName = [&](int32_t pin) -> std::string {
    if (pin < 0 || static_cast<size_t>(pin) >= table.size()) return "?";
    const int32_t description = table[static_cast<size_t>(pin)].descriptionIndex;
    return description < 0 ? "?" : descriptions[static_cast<size_t>(description)].name;
  };
  std::vector<int32_t> onlyPins;
  if (options.only) {
    std::vector<std::string> outputs;
    for (size_t p = 0; p < table.size(); ++p) {
      const int32_t d = table[p].descriptionIndex;
      if (d < 0 || descriptions[static_cast<size_t>(d)].direction != kvPinOutput) continue;
      const std::string name = descriptions[static_cast<size_t>(d)].name;
      outputs.push_back(name);
      if (name == *options.only || std::to_string(p) == *options.only)
        onlyPins.push_back(static_cast<int32_t>(p));
    }
    if (onlyPins.empty()) {
      std::string list;
      for (const std::string& name : outputs) list += (list.empty() ? "" : ", ") + name;
      throw BadInput("--only: unknown output pin '" + *options.only + "' (output pins: " + list +
                     ")");
    }
  }

  std::stable_sort(events.begin(), events.end(), [](const TimedMessage& a, const TimedMessage& b) {
    return a.timestamp < b.timestamp;
  });
  for (const TimedMessage& e : events) {
    object->sendMidi(e.timestamp, e.message);
    object->deliverPostedEvents();
  }
  std::vector<kvhost::SentMessage> sent;
  for (const auto& s : object->sent())
    if (!options.only || std::find(onlyPins.begin(), onlyPins.end(), s.pin) != onlyPins.end())
      sent.push_back(s);

  // Output files first, so that a file that cannot be written leaves nothing behind.
  std::map<int32_t, std::vector<TimedMessage>> byPin;
  for (const auto& s : sent) byPin[s.pin].push_back({s.timestamp, s.message});
  OutputFiles files;
  if (!options.midiOut.empty()) {
    kvhost::midi::File file;
    file.division = kvhost::midi::kWriteDivision;
    file.tempos.push_back({0, kvhost::midi::kWriteMicrosPerQuarter});
    for (const auto& [pin, messages] : byPin)
      file.tracks.push_back(
          kvhost::midi::trackFromSamples(pinName(pin), messages, options.sampleRate));
    const std::vector<uint8_t> bytes = kvhost::midi::write(file);
    files.add(options.midiOut, std::string(bytes.begin(), bytes.end()));
  }
  if (!options.svgOut.empty()) {
    std::vector<kvhost::RollLane> lanes = {{"input", events}};
    for (const auto& [pin, messages] : byPin)
      lanes.push_back({std::to_string(pin) + " " + pinName(pin), messages});
    files.add(options.svgOut, kvhost::drawPianoRoll(lanes, options.sampleRate));
  }
  files.commit();

  std::string listing = "# " + options.module + ", " + inputName + ": " +
                        std::to_string(events.size()) + " messages in, " +
                        std::to_string(sent.size()) + " out\n";
  for (const auto& s : sent)
    listing += kvhost::formatLine(s.timestamp, s.pin, pinName(s.pin), s.message) + "\n";
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  return 0;
}

// One line: control characters become spaces, so a message never spans lines.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  // The child side of `validate`: one check in a process of its own.
  if (argc >= 4 && std::strcmp(argv[1], "--run-check") == 0)
    return kvhost::runCheckChild(argv[2], argv[3],
                                 argc > 4 && std::strcmp(argv[4], "--trace") == 0);

  CLI::App app{"kvhost: show, run and validate module libraries"};
  app.require_subcommand(1);
  std::string infoModule;
  RunOptions run;
  std::vector<std::string> validateModules;
  bool trace = false;

  auto* info = app.add_subcommand("info", "Show a module's name, identifier, help text and pins");
  info->add_option("MODULE", infoModule, "Module library: a path or a bare name like rv_Keyrange")
      ->required();

  auto* runCommand =
      app.add_subcommand("run", "Put MIDI through a module and list what leaves each pin");
  runCommand->add_option("MODULE", run.module, "Module library: a path or a bare name")->required();
  runCommand->add_option("INPUT", run.input,
                         "Standard MIDI File or text event list, - for standard input; "
                         "without it a built-in example phrase");
  runCommand
      ->add_option("--set", run.sets, "Set an input pin: PIN=VALUE (a number or a choice name)")
      ->allow_extra_args(false);
  runCommand
      ->add_option("--pins", run.pins, "Pin count the host reports (default: the descriptions)")
      ->check(CLI::Range(-1, 65536));
  runCommand->add_option("--only", run.only, "List and write only this output pin (name or index)");
  runCommand->add_option("-o", run.midiOut, "Write a format-1 MIDI file, one track per output pin");
  runCommand->add_option("--svg", run.svgOut, "Draw a piano roll of input and outputs");
  runCommand->add_option("--sample-rate", run.sampleRate, "Samples per second (default 44100)")
      ->check(CLI::Range(1.0, 10000000.0));

  auto* validate =
      app.add_subcommand("validate", "Check module libraries against the module format");
  validate->add_option("MODULE", validateModules, "Module libraries")->required();
  validate->add_flag("--trace", trace, "Print every call across the boundary");

  kvhost::live::LiveOptions live;
  const kvhost::live::Commands liveCommands = kvhost::live::addCommands(app, live);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "kvhost: %s\n", oneLine(e.what()).c_str());
    return 2;
  }

  try {
    if (*info) return commandInfo(infoModule);
    if (*runCommand) return commandRun(run);
    if (*liveCommands.live) return kvhost::live::commandLive(live, resolveModule);
    if (*liveCommands.ports) return kvhost::live::commandPorts();
    std::vector<std::string> paths;
    for (const std::string& name : validateModules) paths.push_back(resolveModule(name));
    std::fflush(stdout);
    return kvhost::validateModules(paths, validateModules, trace);
  } catch (const BadInput& e) {
    std::fprintf(stderr, "kvhost: %s\n", oneLine(e.what()).c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvhost: %s\n", oneLine(e.what()).c_str());
    return 1;
  }
}

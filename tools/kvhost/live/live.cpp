// `kvhost live`: a module between JACK MIDI ports, on the JACK adapter of
// the real-time engine (jack_engine.h). What is the command's stays here: the
// options, settings typed on standard input, the monitor's printing, the stop
// signals and the report at exit.
//
// Threads: besides JACK's, the main thread reads settings from standard input
// and hands them to the engine's fixed queue, connects ports that match the
// patterns (also those that appear later) and watches for the stop signals
// (stop_signals.h) and the server going away. A printer thread prints the
// monitor lines the process thread leaves in the adapter's ring. A watchdog
// thread bounds how long a stop may take.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bad_input.h"
#include "event_list.h"
#include "jack_engine.h"
#include "line_reader.h"
#include "live.h"
#include "module_info.h"
#include "module_library.h"
#include "pin_table.h"
#include "stop_signals.h"
#include "text_fields.h"

namespace kvhost::live {
namespace {

using kvjack::JackEngine;

// The most of a message about a line typed on standard input.
constexpr size_t kMaxMessage = 200;

struct SettingWrite {
  int32_t description = 0;
  int32_t value = 0;
};

// The port of a pin: its place among the engine's MIDI pins of its direction
// (the first pin of a name, when several share it).
size_t portOf(const std::vector<int32_t>& pins, int32_t pin) {
  return static_cast<size_t>(std::find(pins.begin(), pins.end(), pin) - pins.begin());
}

void say(const std::string& line) { std::fprintf(stderr, "kvhost: %s\n", line.c_str()); }

bool stopping(const JackEngine& jack) { return StopSignals::received() != 0 || jack.serverGone(); }

class LiveCommand {
 public:
  LiveCommand(HostedModule& module, const LiveOptions& options, StopSignals& stops)
      : module_(module), options_(options), stops_(stops), jack_(module, options.monitor) {}
  ~LiveCommand() {
    jack_.close();
    stopPrinter();
  }
  LiveCommand(const LiveCommand&) = delete;
  LiveCommand& operator=(const LiveCommand&) = delete;

  int run(const std::string& moduleName, const std::vector<SettingWrite>& settings);

 private:
  void addRoutes();
  void play();
  void handleLine(std::string_view line);
  void stopPrinter() noexcept;
  void printMonitor();
  void report() const;

  std::string pinName(int32_t pin) const {
    return pinNameAt(jack_.engine().table(), jack_.engine().descriptions(), pin);
  }

  HostedModule& module_;
  const LiveOptions& options_;
  StopSignals& stops_;
  JackEngine jack_;
  std::thread printer_;
  std::atomic<bool> printerStop_{false};
};

void LiveCommand::addRoutes() {
  RealTimeEngine& engine = jack_.engine();
  const std::vector<int32_t>& inPins = engine.inputPins();
  const std::vector<int32_t>& outPins = engine.outputPins();
  if (inPins.empty()) throw BadInput("'" + options_.module + "' has no MIDI input pin");

  // --in PORT feeds the first MIDI input pin; --in PIN=PORT the one named,
  // when the text before '=' names one (a port name may hold '=' too). Each
  // source goes to one pin only: a module is not told which pin an event
  // came in on, so a source on two pins would play every event twice.
  for (const std::string& in : options_.ins) {
    std::string_view pin, portPattern;
    size_t port = 0;
    std::string pattern = in;
    std::string known, nearest;
    if (splitAssignment(in, pin, portPattern)) {
      const std::vector<int32_t> named =
          pinsNamed(engine.table(), engine.descriptions(), std::string(pin), kvPinInput, true,
                    known, nearest);
      if (!named.empty()) {
        port = portOf(inPins, named.front());
        pattern = std::string(portPattern);
      }
    }
    jack_.addRoute(JackEngine::Direction::input, port, pattern, "--in");
  }
  for (const std::string& out : options_.outs) {
    std::string_view pin, portPattern;
    if (!splitAssignment(out, pin, portPattern))
      throw BadInput("--out '" + excerpt(out) + "' is not PIN=PORT");
    const std::string name(pin);
    std::string names, nearest;
    const std::vector<int32_t> named =
        pinsNamed(engine.table(), engine.descriptions(), name, kvPinOutput, true, names, nearest);
    if (named.empty())
      throw BadInput("--out: unknown MIDI output pin '" + excerpt(name) +
                     "' (MIDI output pins: " + (names.empty() ? "none" : names) + ")" + nearest);
    const size_t port = portOf(outPins, named.front());
    jack_.addRoute(JackEngine::Direction::output, port, std::string(portPattern),
                   "--out " + pinName(outPins[port]));
  }
}

void LiveCommand::handleLine(std::string_view text) {
  const std::string line(trimBlanks(text));
  if (line.empty() || line[0] == '#') return;
  auto fail = [&](const std::string& why) { say(oneLine(excerpt(why, kMaxMessage))); };
  if (line == "set") return fail("set needs PIN=VALUE: a setting's name or index, '=', its value");
  if (line.compare(0, 4, "set ") != 0 && line.compare(0, 4, "set\t") != 0) {
    // Built by appending: GCC 12 at -O3 warns falsely on "literal" + string.
    std::string why = "'";
    why += excerpt(line);
    why += "' is not a command (set PIN=VALUE changes a setting)";
    return fail(why);
  }
  const std::string_view assignment = trimBlanks(std::string_view(line).substr(4));
  SettingWrite write;
  std::string error;
  if (!module_.resolveAssignment("set", assignment, excerpt(assignment), write.description,
                                 write.value, error))
    return fail(error);
  if (!jack_.engine().queueSetting(write.description, write.value)) {
    std::string why = "set ";
    why += excerpt(assignment);
    why += ": too many changes at once";
    return fail(why);
  }
}

// Standard input, line by line, until a stop signal or the server going
// away; ports that appear meanwhile are connected.
void LiveCommand::play() {
  LineReader lines;
  const auto onLine = [&](std::string_view line) { handleLine(line); };
  const auto onTooLong = [&](std::string_view start) {
    std::fprintf(stderr, "kvhost: a line longer than %zu bytes was ignored: '%s'\n",
                 LineReader::kMaxLineBytes, oneLine(excerpt(start)).c_str());
  };
  const auto cancelled = [&] { return stopping(jack_); };
  bool readInput = true;
  while (!stopping(jack_)) {
    if (jack_.takePortsChanged()) jack_.connectAll(say, cancelled);
    pollfd input{0, POLLIN, 0};
    const int ready = poll(&input, readInput ? 1 : 0, 50);
    if (ready <= 0 || !readInput) continue;
    char buffer[4096];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // end of input: keep playing
      readInput = false;
      lines.finish(onLine);
      continue;
    }
    lines.feed(std::string_view(buffer, static_cast<size_t>(got)), onLine, onTooLong);
  }
}

void LiveCommand::stopPrinter() noexcept {
  printerStop_.store(true, std::memory_order_release);
  if (printer_.joinable()) printer_.join();
}

void LiveCommand::printMonitor() {
  JackEngine::MonitorLine line;
  std::string text;
  for (;;) {
    const bool stop = printerStop_.load(std::memory_order_acquire);
    bool any = false;
    while (jack_.popMonitor(line)) {
      if (line.pin == JackEngine::kGap)
        text = "# " + std::to_string(line.dropped) + " monitor lines dropped";
      else
        text = formatLine(line.timestamp, line.pin, pinName(line.pin), line.message);
      text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
      any = true;
    }
    if (stop) {
      // The process thread is done: lines its last cycles could not leave in
      // the ring were lost after everything printed.
      if (jack_.monitorLostAtEnd() != 0)
        std::fprintf(stdout, "# %llu monitor lines dropped\n",
                     static_cast<unsigned long long>(jack_.monitorLostAtEnd()));
      std::fflush(stdout);
      return;
    }
    if (any)
      std::fflush(stdout);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LiveCommand::report() const {
  const RealTimeEngine& engine = jack_.engine();
  const MidiDropCounts& malformed = engine.malformed();
  if (malformed.total() != 0) say(malformed.summary());
  if (engine.dropped() != 0)
    std::fprintf(stderr, "kvhost: %llu messages dropped: the output queue was full\n",
                 static_cast<unsigned long long>(engine.dropped()));
  if (engine.unwritten() != 0)
    std::fprintf(stderr, "kvhost: %llu messages not written: not MIDI, or a port buffer was full\n",
                 static_cast<unsigned long long>(engine.unwritten()));
  if (jack_.monitorDropped() != 0)
    std::fprintf(stderr, "kvhost: %llu monitor lines dropped\n",
                 static_cast<unsigned long long>(jack_.monitorDropped()));
  if (options_.stats) {
    const JackEngine::CycleStats stats = jack_.cycleStats();
    std::fprintf(stderr,
                 "kvhost: stats: cycles %llu, xruns %llu, callback worst %.1f%% median %.1f%% of "
                 "the period, dropped %llu, malformed MIDI in %llu\n",
                 static_cast<unsigned long long>(stats.cycles),
                 static_cast<unsigned long long>(stats.xruns), stats.worst * 100.0,
                 stats.median * 100.0,
                 static_cast<unsigned long long>(engine.dropped() + engine.unwritten()),
                 static_cast<unsigned long long>(malformed.total()));
  }
}

int LiveCommand::run(const std::string& moduleName, const std::vector<SettingWrite>& settings) {
  addRoutes();
  jack_.open(options_.clientName.empty() ? moduleName : options_.clientName, "--name");
  for (const SettingWrite& setting : settings)
    jack_.engine().setSetting(setting.description, setting.value);

  if (options_.monitor) printer_ = std::thread([this] { printMonitor(); });
  jack_.activate();
  jack_.connectAll(say, [&] { return stopping(jack_); });
  std::fprintf(stderr,
               "kvhost: %s is playing as JACK client '%s' at %u Hz, %u frames a cycle; "
               "Ctrl-C stops\n",
               moduleName.c_str(), jack_.clientName().c_str(),
               static_cast<unsigned>(jack_.sampleRate()), static_cast<unsigned>(jack_.blockSize()));

  play();

  // The stop, within the watchdog's deadline: the process thread plays its
  // last cycle and sends the note-offs (over more cycles when a port buffer
  // is full), then the client closes, the monitor empties and the module
  // closes.
  stops_.begin();
  stops_.waitingFor("the JACK server (the last cycles, which send the note-offs)");
  jack_.finish();
  const bool gone = jack_.serverGone();
  stops_.waitingFor("the JACK server (closing the client)");
  jack_.close();
  stops_.waitingFor("standard output (the monitor)");
  stopPrinter();
  module_.setMidiSink(nullptr);
  module_.close();

  stops_.waitingFor("standard error");
  report();
  if (gone) {
    const std::string reason = jack_.shutdownReason();
    say("the JACK server went away" + (reason.empty() ? "" : ": " + oneLine(reason)));
    return 1;
  }
  return 0;
}

}  // namespace

int commandLive(const LiveOptions& options, std::string (*resolveModule)(const std::string&)) {
  // From here on a stop signal asks for a clean stop, and a stop has a deadline.
  StopSignals stops;
  // A monitor piped into a program that ends must not end kvhost.
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto library = ModuleLibrary::load(resolveModule(options.module), error);
  if (!library) throw BadInput(error);
  ModuleInfo info;
  if (!readModuleInfo(*library, info, error)) throw BadInput(error);
  auto module = HostedModule::make(*library, error);
  if (!module) throw BadInput(error);

  // Settings are checked before anything starts; they are written after open.
  std::vector<SettingWrite> settings;
  for (const std::string& set : options.sets) {
    SettingWrite write;
    if (!module->resolveAssignment("--set", set, set, write.description, write.value, error))
      throw BadInput(error);
    settings.push_back(write);
  }

  try {
    LiveCommand command(*module, options, stops);
    return command.run(info.name.empty() ? options.module : info.name, settings);
  } catch (const kvjack::JackError& e) {
    throw BadInput(e.what(), e.startFailed ? 1 : 2);
  }
}

}  // namespace kvhost::live

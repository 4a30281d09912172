// `kvhost live` on JACK: the live host, a module between JACK MIDI ports. It
// is the JACK adapter of the host's real-time engine (realtime_engine.h),
// which plays the module cycle by cycle; what is JACK's stays here: ports,
// buffers, connections, the server's callbacks, the monitor and the stop.
//
// Threads: JACK's process thread drives the engine (the cycle's events, one
// process call) and writes the output ports; it never allocates, locks,
// waits or does I/O. The main thread reads settings from standard input and
// hands them to the engine's fixed queue, connects ports that match the patterns
// (also those that appear later: JACK's notification thread only raises a
// flag) and watches for the stop signals (stop_signals.h) and the server
// going away. A printer thread prints the monitor lines the process thread
// leaves in a fixed ring. A watchdog thread bounds how long a stop may take.
//
// Only well-formed MIDI reaches the module: each JACK event passes the host's
// rule for MIDI from outside (midi_input.h, in the engine) and one that does not is dropped
// whole, counted by reason and reported at exit. The monitor shows what the
// module got, so a dropped event leaves no line there.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bad_input.h"
#include "event_list.h"
#include "jack_client.h"
#include "line_reader.h"
#include "live.h"
#include "midi.h"
#include "midi_input.h"
#include "module_library.h"
#include "port_pattern.h"
#include "realtime_engine.h"
#include "reference_host.h"
#include "spsc_ring.h"
#include "stop_signals.h"
#include "text_fields.h"

namespace kvhost::live {
namespace {

// Messages one cycle can write on all ports together, and messages that can
// wait for later cycles. A flood of 1,000 events a cycle, each making two
// messages, fits either with room to spare.
constexpr size_t kCycleCapacity = 16384;
constexpr size_t kPendingCapacity = 16384;
constexpr size_t kMonitorCapacity = 1 << 17;
constexpr size_t kSettingCapacity = 256;
// Callback times are counted in steps of 0.1 % of the period, up to 300 %.
constexpr size_t kTimeBins = 3001;
// The most of a message about a line typed on standard input.
constexpr size_t kMaxMessage = 200;

// A --in or --out pattern: a full port name (or alias) or, when no port
// carries that name, a regular expression searched for in names and aliases.
struct Pattern {
  std::string text;
  PortPattern expression;
  bool waitingSaid = false;  // "no port matches yet" was said once
};

// A pattern is at most as long as the longest full port name JACK allows
// ("client:port", jack_port_name_size() less its closing NUL: 320 characters
// in JACK 2), so every exact name fits and nothing longer is taken; that also
// keeps the compiled pattern and the work of each search small.
Pattern compilePattern(const std::string& text, const std::string& option) {
  if (text.empty()) throw BadInput(option + ": empty port pattern");
  const auto longest = static_cast<size_t>(std::max(jack_port_name_size() - 1, 1));
  if (text.size() > longest)
    throw BadInput(option + " '" + excerpt(text) + "' is " + std::to_string(text.size()) +
                   " characters long; a port pattern is at most " + std::to_string(longest) +
                   ", as long as the longest JACK port name");
  Pattern pattern{text, {}};
  std::string error;
  // RE2's reason quotes the pattern from the fault on: its start is enough.
  if (!pattern.expression.compile(text, error))
    throw BadInput(option + " '" + excerpt(text) + "' is not a valid regular expression (" +
                   excerpt(error, 60) + ")");
  return pattern;
}

// The port of a pin: its place among the engine's MIDI pins of its direction
// (the first pin of a name, when several share it).
size_t portOf(const std::vector<int32_t>& pins, int32_t pin) {
  return static_cast<size_t>(std::find(pins.begin(), pins.end(), pin) - pins.begin());
}

struct SettingWrite {
  int32_t description = 0;
  int32_t value = 0;
};

// A line of the monitor, or (pin kGap) the place where `dropped` lines were
// lost because the ring was full.
struct MonitorLine {
  int32_t timestamp = 0;
  int32_t pin = 0;
  MidiMessage message = 0;
  uint64_t dropped = 0;
};
constexpr int32_t kGap = -1;

class LiveHost {
 public:
  LiveHost(HostedModule& module, bool monitor, StopSignals& stops)
      : module_(module), monitorOn_(monitor), stops_(stops) {}
  ~LiveHost() {
    closeClient();
    stopPrinter();
    module_.setMidiSink(nullptr);
  }
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;

  int run(const LiveOptions& options, const std::string& moduleName,
          const std::vector<SettingWrite>& settings);

 private:
  // JACK callbacks.
  static int onProcess(jack_nframes_t frames, void* self) noexcept {
    static_cast<LiveHost*>(self)->process(frames);
    return 0;
  }
  static int onBufferSize(jack_nframes_t, void*) noexcept {
    return 0;  // the next cycle tells the module (see process)
  }
  static int onSampleRate(jack_nframes_t rate, void* self) noexcept {
    static_cast<LiveHost*>(self)->sampleRate_.store(rate);
    return 0;
  }
  static int onXrun(void* self) noexcept {
    static_cast<LiveHost*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  static void onPortRegistration(jack_port_id_t, int, void* self) noexcept {
    static_cast<LiveHost*>(self)->portsChanged_.store(true);
  }
  static void onShutdown(jack_status_t, const char* reason, void* self) noexcept {
    auto* host = static_cast<LiveHost*>(self);
    std::snprintf(host->shutdownReason_, sizeof host->shutdownReason_, "%s",
                  reason != nullptr ? reason : "");
    host->serverGone_.store(true, std::memory_order_release);
  }

  // The process thread.
  void process(jack_nframes_t frames) noexcept;
  void releaseSounding(uint32_t firstFrame, uint32_t offset) noexcept;
  bool write(size_t port, uint32_t firstFrame, uint32_t offset, MidiMessage message) noexcept;
  void monitor(int32_t timestamp, int32_t pin, MidiMessage message) noexcept;
  bool leaveGap() noexcept;

  // The main thread.
  void setUpPorts(const LiveOptions& options);
  void connectAll();
  void play();
  void handleLine(std::string_view line);
  bool stopping() const {
    return StopSignals::received() != 0 || serverGone_.load(std::memory_order_acquire);
  }
  void closeClient() noexcept;
  void stopPrinter() noexcept;
  void report(const LiveOptions& options) const;

  // The printer thread.
  void printMonitor();

  std::string pinName(int32_t pin) const {
    return pinNameAt(engine_->table(), engine_->descriptions(), pin);
  }

  HostedModule& module_;
  const bool monitorOn_;
  StopSignals& stops_;
  jack_client_t* client_ = nullptr;
  bool active_ = false;
  std::string clientName_;

  std::vector<jack_port_t*> inPorts_, outPorts_;
  std::vector<void*> inBuffers_, outBuffers_;
  std::vector<uint32_t> inCounts_, inNext_;
  // The module played in cycles: input, settings, output order, the release
  // of sounding notes.
  std::unique_ptr<RealTimeEngine> engine_;
  SpscRing<MonitorLine> monitorRing_{kMonitorCapacity};
  std::thread printer_;
  std::atomic<bool> printerStop_{false};

  std::vector<std::pair<size_t, Pattern>> inPatterns_;   // input port, pattern
  std::vector<std::pair<size_t, Pattern>> outPatterns_;  // output port, pattern

  // Process-thread state, read by others only once that thread is done.
  bool releasing_ = false;  // stopping: note-offs are being sent
  bool finished_ = false;
  std::vector<uint32_t> timeBins_ = std::vector<uint32_t>(kTimeBins, 0);
  double worstShare_ = 0.0;
  uint64_t cycles_ = 0;
  uint64_t monitorGap_ = 0;  // lines lost since the last gap left in the ring

  std::atomic<uint32_t> sampleRate_{0};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopDone_{false};
  std::atomic<bool> serverGone_{false};
  std::atomic<bool> portsChanged_{false};
  std::atomic<uint64_t> xruns_{0};
  std::atomic<uint64_t> monitorDropped_{0};
  char shutdownReason_[256] = {};
};

void LiveHost::process(jack_nframes_t frames) noexcept {
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < outPorts_.size(); ++i) {
    outBuffers_[i] = jack_port_get_buffer(outPorts_[i], frames);
    jack_midi_clear_buffer(outBuffers_[i]);
  }
  if (finished_) return;
  const uint32_t first = jack_last_frame_time(client_);
  const uint32_t rate = sampleRate_.load(std::memory_order_relaxed);

  if (releasing_) {
    // Note-offs that did not fit the cycles before, first in this one.
    releaseSounding(first, 0);
  } else {
    engine_->setBlockSize(static_cast<int32_t>(frames));
    if (rate != 0) engine_->setSampleRate(static_cast<float>(rate));
    RealTimeEngine::Writer writer([&](size_t port, uint32_t offset, MidiMessage message) {
      return write(port, first, offset, message);
    });
    // The monitor lists a cycle's input before its output, so with it on
    // the cycle is queued; without it, what the module sends goes into the
    // port buffers as it sends it.
    if (monitorOn_)
      engine_->beginBlock(first, frames);
    else
      engine_->beginBlock(first, frames, writer);

    // Every input event, in frame order across the input ports.
    for (size_t i = 0; i < inPorts_.size(); ++i) {
      inBuffers_[i] = jack_port_get_buffer(inPorts_[i], frames);
      inCounts_[i] = jack_midi_get_event_count(inBuffers_[i]);
      inNext_[i] = 0;
    }
    for (;;) {
      size_t chosen = inPorts_.size();
      jack_midi_event_t event{};
      for (size_t i = 0; i < inPorts_.size(); ++i) {
        if (inNext_[i] >= inCounts_[i]) continue;
        jack_midi_event_t candidate;
        if (jack_midi_event_get(&candidate, inBuffers_[i], inNext_[i]) != 0) {
          inNext_[i] = inCounts_[i];
          continue;
        }
        if (chosen == inPorts_.size() || candidate.time < event.time) {
          chosen = i;
          event = candidate;
        }
      }
      if (chosen == inPorts_.size()) break;
      ++inNext_[chosen];
      MidiMessage message = 0;
      if (!engine_->input(chosen, event.time, event.buffer, event.size, &message)) continue;
      monitor(static_cast<int32_t>(first + event.time), engine_->inputPins()[chosen], message);
    }
    engine_->endBlock(writer);

    if (stopRequested_.load(std::memory_order_acquire)) {
      // The last cycle the module plays: every note left sounding gets its
      // note-off, after everything else on its port; what does not fit a
      // full port buffer goes out at the start of the next cycles.
      releasing_ = true;
      releaseSounding(first, frames - 1);
    }
  }
  if (monitorGap_ != 0) leaveGap();

  const double period = static_cast<double>(frames) / static_cast<double>(std::max(rate, 1u));
  const double share =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / period;
  worstShare_ = std::max(worstShare_, share);
  ++timeBins_[std::min(kTimeBins - 1, static_cast<size_t>(share * 1000.0))];
  ++cycles_;
}

void LiveHost::releaseSounding(uint32_t firstFrame, uint32_t offset) noexcept {
  const bool all =
      engine_->releaseSounding(offset, [&](size_t port, uint32_t at, MidiMessage noteOff) {
        return write(port, firstFrame, at, noteOff);
      });
  if (all) {
    finished_ = true;
    stopDone_.store(true, std::memory_order_release);
  }
}

bool LiveHost::write(size_t port, uint32_t firstFrame, uint32_t offset,
                     MidiMessage message) noexcept {
  const size_t length = kvmidi::wireLength(message);
  const jack_midi_data_t bytes[3] = {static_cast<jack_midi_data_t>(kvmidi::statusOf(message)),
                                     static_cast<jack_midi_data_t>(kvmidi::data1Of(message)),
                                     static_cast<jack_midi_data_t>(kvmidi::data2Of(message))};
  if (length == 0 || jack_midi_event_write(outBuffers_[port], offset, bytes, length) != 0)
    return false;
  monitor(static_cast<int32_t>(firstFrame + offset), engine_->outputPins()[port], message);
  return true;
}

void LiveHost::monitor(int32_t timestamp, int32_t pin, MidiMessage message) noexcept {
  if (!monitorOn_) return;
  // A gap goes into the ring before the next line that fits, so the printer
  // reports it where the lines are missing.
  if ((monitorGap_ == 0 || leaveGap()) && monitorRing_.push({timestamp, pin, message, 0})) return;
  ++monitorGap_;
  monitorDropped_.fetch_add(1, std::memory_order_relaxed);
}

bool LiveHost::leaveGap() noexcept {
  if (!monitorRing_.push({0, kGap, 0, monitorGap_})) return false;
  monitorGap_ = 0;
  return true;
}

void LiveHost::setUpPorts(const LiveOptions& options) {
  // The ports are made before the module opens, since it opens knowing the
  // server's sample rate and period: the engine lays the table out as open
  // will build it.
  engine_ = std::make_unique<RealTimeEngine>(
      module_, RealTimeEngine::Capacity{kCycleCapacity, kPendingCapacity, kSettingCapacity});
  const std::vector<int32_t>& inPins = engine_->inputPins();
  const std::vector<int32_t>& outPins = engine_->outputPins();
  if (inPins.empty()) throw BadInput("'" + options.module + "' has no MIDI input pin");

  // --in PORT feeds the first MIDI input pin; --in PIN=PORT the one named,
  // when the text before '=' names one (a port name may hold '=' too). Each
  // source goes to one pin only: a module is not told which pin an event
  // came in on, so a source on two pins would play every event twice.
  for (const std::string& in : options.ins) {
    std::string_view pin, portPattern;
    size_t port = 0;
    std::string pattern = in;
    std::string known;
    if (splitAssignment(in, pin, portPattern)) {
      const std::vector<int32_t> named = pinsNamed(engine_->table(), engine_->descriptions(),
                                                   std::string(pin), kvPinInput, true, known);
      if (!named.empty()) {
        port = portOf(inPins, named.front());
        pattern = std::string(portPattern);
      }
    }
    inPatterns_.emplace_back(port, compilePattern(pattern, "--in"));
  }
  for (const std::string& out : options.outs) {
    std::string_view pin, portPattern;
    if (!splitAssignment(out, pin, portPattern))
      throw BadInput("--out '" + excerpt(out) + "' is not PIN=PORT");
    const std::string name(pin);
    std::string names;
    const std::vector<int32_t> named =
        pinsNamed(engine_->table(), engine_->descriptions(), name, kvPinOutput, true, names);
    if (named.empty())
      throw BadInput("--out: unknown MIDI output pin '" + excerpt(name) +
                     "' (MIDI output pins: " + (names.empty() ? "none" : names) + ")");
    const size_t port = portOf(outPins, named.front());
    outPatterns_.emplace_back(port, compilePattern(std::string(portPattern), "--out " + name));
  }

  inBuffers_.assign(inPins.size(), nullptr);
  inCounts_.assign(inPins.size(), 0);
  inNext_.assign(inPins.size(), 0);
  outBuffers_.assign(outPins.size(), nullptr);
}

void LiveHost::connectAll() {
  const std::string own = clientName_ + ":";
  auto candidates = [&](unsigned long flags) {
    std::vector<std::pair<std::string, std::vector<std::string>>> found;  // name, aliases
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
      const std::string name = names[i];
      if (name.compare(0, own.size(), own) == 0) continue;
      found.emplace_back(name, aliasesOf(jack_port_by_name(client_, names[i])));
    }
    if (names != nullptr) jack_free(names);
    return found;
  };
  // A stop asked for while matching is answered at once: what is left to
  // connect no longer matters.
  auto matching = [&](const Pattern& pattern, const auto& ports) {
    auto exactly = [&](const auto& port) {
      return port.first == pattern.text ||
             std::find(port.second.begin(), port.second.end(), pattern.text) != port.second.end();
    };
    const bool exact = std::any_of(ports.begin(), ports.end(), exactly);
    std::vector<std::string> names;
    for (const auto& port : ports) {
      if (stopping()) return std::vector<std::string>();
      bool match = exactly(port);
      if (!exact && !match) {
        match = pattern.expression.search(port.first);
        for (const std::string& alias : port.second)
          match = match || pattern.expression.search(alias);
      }
      if (match) names.push_back(port.first);
    }
    return names;
  };
  // A pattern that matches no port yet is said to wait, once.
  auto waiting = [&](Pattern& pattern, const std::string& option, size_t matches) {
    if (matches != 0 || pattern.waitingSaid || stopping()) return;
    pattern.waitingSaid = true;
    std::fprintf(stderr, "kvhost: %s '%s' matches no port yet; waiting for one that does\n",
                 option.c_str(), oneLine(excerpt(pattern.text)).c_str());
  };
  auto connect = [&](jack_port_t* ours, const std::string& other, bool oursIsSource) {
    if (stopping() || jack_port_connected_to(ours, other.c_str())) return;
    const std::string from = oursIsSource ? jack_port_name(ours) : other;
    const std::string to = oursIsSource ? other : jack_port_name(ours);
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    if (result == 0)
      std::fprintf(stderr, "kvhost: connected %s to %s\n", from.c_str(), to.c_str());
    else if (result != EEXIST)
      std::fprintf(stderr, "kvhost: cannot connect %s to %s\n", from.c_str(), to.c_str());
  };
  if (!inPatterns_.empty()) {
    const auto sources = candidates(JackPortIsOutput);
    for (auto& [port, pattern] : inPatterns_) {
      const std::vector<std::string> found = matching(pattern, sources);
      for (const std::string& source : found) connect(inPorts_[port], source, false);
      waiting(pattern, "--in", found.size());
    }
  }
  if (!outPatterns_.empty()) {
    const auto sinks = candidates(JackPortIsInput);
    for (auto& [port, pattern] : outPatterns_) {
      const std::vector<std::string> found = matching(pattern, sinks);
      for (const std::string& sink : found) connect(outPorts_[port], sink, true);
      waiting(pattern, "--out " + pinName(engine_->outputPins()[port]), found.size());
    }
  }
}

void LiveHost::handleLine(std::string_view text) {
  const std::string line(trimBlanks(text));
  if (line.empty() || line[0] == '#') return;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "kvhost: %s\n", oneLine(excerpt(why, kMaxMessage)).c_str());
  };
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
  if (!engine_->queueSetting(write.description, write.value)) {
    std::string why = "set ";
    why += excerpt(assignment);
    why += ": too many changes at once";
    return fail(why);
  }
}

// Standard input, line by line, until a stop signal or the server going
// away; ports that appear meanwhile are connected.
void LiveHost::play() {
  LineReader lines;
  const auto onLine = [&](std::string_view line) { handleLine(line); };
  const auto onTooLong = [&](std::string_view start) {
    std::fprintf(stderr, "kvhost: a line longer than %zu bytes was ignored: '%s'\n",
                 LineReader::kMaxLineBytes, oneLine(excerpt(start)).c_str());
  };
  bool readInput = true;
  while (!stopping()) {
    if (portsChanged_.exchange(false)) connectAll();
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

void LiveHost::closeClient() noexcept {
  if (client_ == nullptr) return;
  if (active_ && !serverGone_.load(std::memory_order_acquire)) jack_deactivate(client_);
  jack_client_close(client_);
  client_ = nullptr;
  active_ = false;
}

void LiveHost::stopPrinter() noexcept {
  printerStop_.store(true, std::memory_order_release);
  if (printer_.joinable()) printer_.join();
}

void LiveHost::printMonitor() {
  MonitorLine line;
  std::string text;
  for (;;) {
    const bool stopping = printerStop_.load(std::memory_order_acquire);
    bool any = false;
    while (monitorRing_.pop(line)) {
      if (line.pin == kGap)
        text = "# " + std::to_string(line.dropped) + " monitor lines dropped";
      else
        text = formatLine(line.timestamp, line.pin, pinName(line.pin), line.message);
      text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
      any = true;
    }
    if (stopping) {
      // The process thread is done: lines its last cycles could not leave in
      // the ring were lost after everything printed.
      if (monitorGap_ != 0)
        std::fprintf(stdout, "# %llu monitor lines dropped\n",
                     static_cast<unsigned long long>(monitorGap_));
      std::fflush(stdout);
      return;
    }
    if (any)
      std::fflush(stdout);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LiveHost::report(const LiveOptions& options) const {
  const MidiDropCounts& malformed = engine_->malformed();
  if (malformed.total() != 0) std::fprintf(stderr, "kvhost: %s\n", malformed.summary().c_str());
  if (engine_->dropped() != 0)
    std::fprintf(stderr, "kvhost: %llu messages dropped: the output queue was full\n",
                 static_cast<unsigned long long>(engine_->dropped()));
  if (engine_->unwritten() != 0)
    std::fprintf(stderr, "kvhost: %llu messages not written: not MIDI, or a port buffer was full\n",
                 static_cast<unsigned long long>(engine_->unwritten()));
  if (monitorDropped_.load() != 0)
    std::fprintf(stderr, "kvhost: %llu monitor lines dropped\n",
                 static_cast<unsigned long long>(monitorDropped_.load()));
  if (options.stats) {
    uint64_t seen = 0;
    size_t median = 0;
    for (; median < kTimeBins; ++median) {
      seen += timeBins_[median];
      if (seen * 2 >= cycles_) break;
    }
    std::fprintf(stderr,
                 "kvhost: stats: cycles %llu, xruns %llu, callback worst %.1f%% median %.1f%% of "
                 "the period, dropped %llu, malformed MIDI in %llu\n",
                 static_cast<unsigned long long>(cycles_),
                 static_cast<unsigned long long>(xruns_.load()), worstShare_ * 100.0,
                 static_cast<double>(median) / 10.0,
                 static_cast<unsigned long long>(engine_->dropped() + engine_->unwritten()),
                 static_cast<unsigned long long>(malformed.total()));
  }
}

int LiveHost::run(const LiveOptions& options, const std::string& moduleName,
                  const std::vector<SettingWrite>& settings) {
  setUpPorts(options);

  client_ = openClient(options.clientName.empty() ? moduleName : options.clientName, "--name");
  clientName_ = jack_get_client_name(client_);

  // The module learns the server's rate and period before it opens.
  const jack_nframes_t rate = jack_get_sample_rate(client_);
  sampleRate_.store(rate);
  const jack_nframes_t blockSize = jack_get_buffer_size(client_);
  engine_->start(static_cast<float>(rate), static_cast<int32_t>(blockSize));
  for (const SettingWrite& setting : settings)
    engine_->setSetting(setting.description, setting.value);

  for (int32_t pin : engine_->inputPins()) {
    jack_port_t* port = jack_port_register(client_, pinName(pin).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
    if (port == nullptr) throw BadInput("cannot make the JACK port '" + pinName(pin) + "'");
    inPorts_.push_back(port);
  }
  for (int32_t pin : engine_->outputPins()) {
    jack_port_t* port = jack_port_register(client_, pinName(pin).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsOutput, 0);
    if (port == nullptr) throw BadInput("cannot make the JACK port '" + pinName(pin) + "'");
    outPorts_.push_back(port);
  }

  jack_set_process_callback(client_, onProcess, this);
  jack_set_buffer_size_callback(client_, onBufferSize, this);
  jack_set_sample_rate_callback(client_, onSampleRate, this);
  jack_set_xrun_callback(client_, onXrun, this);
  jack_set_port_registration_callback(client_, onPortRegistration, this);
  jack_on_info_shutdown(client_, onShutdown, this);

  if (monitorOn_) printer_ = std::thread([this] { printMonitor(); });
  if (jack_activate(client_) != 0) throw BadInput("cannot start the JACK client", 1);
  active_ = true;
  connectAll();
  std::fprintf(stderr,
               "kvhost: %s is playing as JACK client '%s' at %u Hz, %u frames a cycle; "
               "Ctrl-C stops\n",
               moduleName.c_str(), clientName_.c_str(), static_cast<unsigned>(rate),
               static_cast<unsigned>(blockSize));

  play();

  // The stop, within the watchdog's deadline: the process thread plays its
  // last cycle and sends the note-offs (over more cycles when a port buffer
  // is full), then the client closes, the monitor empties and the module
  // closes.
  stops_.begin();
  if (!serverGone_.load(std::memory_order_acquire)) {
    stops_.waitingFor("the JACK server (the last cycles, which send the note-offs)");
    stopRequested_.store(true, std::memory_order_release);
    while (!stopDone_.load(std::memory_order_acquire) &&
           !serverGone_.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool gone = serverGone_.load(std::memory_order_acquire);
  stops_.waitingFor("the JACK server (closing the client)");
  closeClient();
  stops_.waitingFor("standard output (the monitor)");
  stopPrinter();
  module_.setMidiSink(nullptr);
  module_.close();

  stops_.waitingFor("standard error");
  report(options);
  if (gone) {
    std::fprintf(stderr, "kvhost: the JACK server went away%s%s\n",
                 shutdownReason_[0] != '\0' ? ": " : "", oneLine(shutdownReason_).c_str());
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

  LiveHost host(*module, options.monitor, stops);
  return host.run(options, info.name.empty() ? options.module : info.name, settings);
}

}  // namespace kvhost::live

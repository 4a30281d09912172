#include "jack_engine.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "message_text.h"
#include "midi.h"
#include "pin_table.h"

namespace kvjack {
namespace {

using kvhost::excerpt;

// Messages one cycle can write on all ports together, and messages that can
// wait for later cycles. A flood of 1,000 events a cycle, each making two
// messages, fits either with room to spare.
constexpr size_t kCycleCapacity = 16384;
constexpr size_t kPendingCapacity = 16384;
constexpr size_t kMonitorCapacity = 1 << 17;
constexpr size_t kSettingCapacity = 256;
// Callback times are counted in steps of 0.1 % of the period, up to 300 %.
constexpr size_t kTimeBins = 3001;

}  // namespace

JackEngine::JackEngine(kvhost::HostedModule& module, bool monitor)
    : module_(module),
      monitorOn_(monitor),
      engine_(std::make_unique<kvhost::RealTimeEngine>(
          module,
          kvhost::RealTimeEngine::Capacity{kCycleCapacity, kPendingCapacity, kSettingCapacity})),
      monitorRing_(monitor ? kMonitorCapacity : 1),
      timeBins_(kTimeBins, 0) {
  inBuffers_.assign(engine_->inputPins().size(), nullptr);
  inCounts_.assign(engine_->inputPins().size(), 0);
  inNext_.assign(engine_->inputPins().size(), 0);
  outBuffers_.assign(engine_->outputPins().size(), nullptr);
}

// The engine, going with the members, lets the module go back to recording.
JackEngine::~JackEngine() { close(); }

std::string JackEngine::pinName(int32_t pin) const {
  return kvhost::pinNameAt(engine_->table(), engine_->descriptions(), pin);
}

std::string JackEngine::shutdownReason() const { return shutdownReason_; }

int JackEngine::onProcess(jack_nframes_t frames, void* self) noexcept {
  static_cast<JackEngine*>(self)->process(frames);
  return 0;
}

int JackEngine::onSampleRate(jack_nframes_t rate, void* self) noexcept {
  static_cast<JackEngine*>(self)->sampleRate_.store(rate);
  return 0;
}

int JackEngine::onXrun(void* self) noexcept {
  static_cast<JackEngine*>(self)->xruns_.fetch_add(1);
  return 0;
}

void JackEngine::onPortRegistration(jack_port_id_t, int, void* self) noexcept {
  static_cast<JackEngine*>(self)->portsChanged_.store(true);
}

void JackEngine::onShutdown(jack_status_t, const char* reason, void* self) noexcept {
  auto* host = static_cast<JackEngine*>(self);
  std::snprintf(host->shutdownReason_, sizeof host->shutdownReason_, "%s",
                reason != nullptr ? reason : "");
  host->serverGone_.store(true, std::memory_order_release);
}

void JackEngine::process(jack_nframes_t frames) noexcept {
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
    kvhost::RealTimeEngine::Writer writer([&](size_t port, uint32_t offset, MidiMessage message) {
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

void JackEngine::releaseSounding(uint32_t firstFrame, uint32_t offset) noexcept {
  const bool all =
      engine_->releaseSounding(offset, [&](size_t port, uint32_t at, MidiMessage noteOff) {
        return write(port, firstFrame, at, noteOff);
      });
  if (all) {
    finished_ = true;
    stopDone_.store(true, std::memory_order_release);
  }
}

bool JackEngine::write(size_t port, uint32_t firstFrame, uint32_t offset,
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

void JackEngine::monitor(int32_t timestamp, int32_t pin, MidiMessage message) noexcept {
  if (!monitorOn_) return;
  // A gap goes into the ring before the next line that fits, so the printer
  // reports it where the lines are missing.
  if ((monitorGap_ == 0 || leaveGap()) && monitorRing_.push({timestamp, pin, message, 0})) return;
  ++monitorGap_;
  monitorDropped_.fetch_add(1, std::memory_order_relaxed);
}

bool JackEngine::leaveGap() noexcept {
  if (!monitorRing_.push({0, kGap, 0, monitorGap_})) return false;
  monitorGap_ = 0;
  return true;
}

// A pattern is at most as long as the longest full port name JACK allows
// ("client:port", jack_port_name_size() less its closing NUL: 320 characters
// in JACK 2), so every exact name fits and nothing longer is taken; that also
// keeps the compiled pattern and the work of each search small.
void JackEngine::addRoute(Direction direction, size_t port, const std::string& pattern,
                          const std::string& label) {
  if (pattern.empty()) throw JackError(label + ": empty port pattern");
  const auto longest = static_cast<size_t>(std::max(jack_port_name_size() - 1, 1));
  if (pattern.size() > longest)
    throw JackError(label + " '" + excerpt(pattern) + "' is " + std::to_string(pattern.size()) +
                    " characters long; a port pattern is at most " + std::to_string(longest) +
                    ", as long as the longest JACK port name");
  Route route{direction, port, pattern, label, {}};
  std::string error;
  // RE2's reason quotes the pattern from the fault on: its start is enough.
  if (!route.expression.compile(pattern, error))
    throw JackError(label + " '" + excerpt(pattern) + "' is not a valid regular expression (" +
                    excerpt(error, 60) + ")");
  routes_.push_back(std::move(route));
}

void JackEngine::open(const std::string& name, const std::string& nameOption) {
  client_ = openClient(name, nameOption);
  clientName_ = jack_get_client_name(client_);
  // The module learns the server's rate and period before it opens.
  const jack_nframes_t rate = jack_get_sample_rate(client_);
  sampleRate_.store(rate);
  blockSize_ = jack_get_buffer_size(client_);
  engine_->start(static_cast<float>(rate), static_cast<int32_t>(blockSize_));
}

void JackEngine::activate() {
  auto registerPort = [&](int32_t pin, unsigned long flags) {
    jack_port_t* port =
        jack_port_register(client_, pinName(pin).c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (port == nullptr) throw JackError("cannot make the JACK port '" + pinName(pin) + "'");
    return port;
  };
  for (int32_t pin : engine_->inputPins()) inPorts_.push_back(registerPort(pin, JackPortIsInput));
  for (int32_t pin : engine_->outputPins())
    outPorts_.push_back(registerPort(pin, JackPortIsOutput));

  // A new period reaches the module with the next cycle (see process).
  jack_set_process_callback(client_, onProcess, this);
  jack_set_sample_rate_callback(client_, onSampleRate, this);
  jack_set_xrun_callback(client_, onXrun, this);
  jack_set_port_registration_callback(client_, onPortRegistration, this);
  jack_on_info_shutdown(client_, onShutdown, this);
  if (jack_activate(client_) != 0) throw JackError("cannot start the JACK client", true);
  active_ = true;
}

void JackEngine::connectAll(const std::function<void(const std::string&)>& say,
                            const std::function<bool()>& cancelled) {
  const std::string own = clientName_ + ":";
  using Candidates = std::vector<std::pair<std::string, std::vector<std::string>>>;
  auto candidates = [&](unsigned long flags) {
    Candidates found;  // name, aliases
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
      const std::string name = names[i];
      if (name.compare(0, own.size(), own) == 0) continue;
      found.emplace_back(name, aliasesOf(jack_port_by_name(client_, names[i])));
    }
    if (names != nullptr) jack_free(names);
    return found;
  };
  // A cancel while matching is answered at once: what is left to connect no
  // longer matters.
  auto matching = [&](const Route& route, const Candidates& ports) {
    auto exactly = [&](const auto& port) {
      return port.first == route.text ||
             std::find(port.second.begin(), port.second.end(), route.text) != port.second.end();
    };
    const bool exact = std::any_of(ports.begin(), ports.end(), exactly);
    std::vector<std::string> names;
    for (const auto& port : ports) {
      if (cancelled()) return std::vector<std::string>();
      bool match = exactly(port);
      if (!exact && !match) {
        match = route.expression.search(port.first);
        for (const std::string& alias : port.second)
          match = match || route.expression.search(alias);
      }
      if (match) names.push_back(port.first);
    }
    return names;
  };
  auto connect = [&](jack_port_t* ours, const std::string& other, bool oursIsSource) {
    if (cancelled() || jack_port_connected_to(ours, other.c_str())) return;
    const std::string from = oursIsSource ? jack_port_name(ours) : other;
    const std::string to = oursIsSource ? other : jack_port_name(ours);
    const int result = jack_connect(client_, from.c_str(), to.c_str());
    if (result == 0)
      say("connected " + from + " to " + to);
    else if (result != EEXIST)
      say("cannot connect " + from + " to " + to);
  };
  // Sources for our inputs are the others' outputs, and the other way round;
  // each list is asked for once, when a route needs it.
  Candidates sources, sinks;
  bool sourcesRead = false, sinksRead = false;
  for (Route& route : routes_) {
    const bool output = route.direction == Direction::output;
    if (!output && !sourcesRead) {
      sources = candidates(JackPortIsOutput);
      sourcesRead = true;
    }
    if (output && !sinksRead) {
      sinks = candidates(JackPortIsInput);
      sinksRead = true;
    }
    const std::vector<std::string> found = matching(route, output ? sinks : sources);
    for (const std::string& other : found)
      connect(output ? outPorts_[route.port] : inPorts_[route.port], other, output);
    // A pattern that matches no port yet is said to wait, once.
    if (found.empty() && !route.waitingSaid && !cancelled()) {
      route.waitingSaid = true;
      say(route.label + " '" + kvhost::oneLine(excerpt(route.text)) +
          "' matches no port yet; waiting for one that does");
    }
  }
}

void JackEngine::finish() {
  if (serverGone()) return;
  stopRequested_.store(true, std::memory_order_release);
  while (!stopDone_.load(std::memory_order_acquire) && !serverGone())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void JackEngine::close() noexcept {
  if (client_ == nullptr) return;
  if (active_ && !serverGone()) jack_deactivate(client_);
  jack_client_close(client_);
  client_ = nullptr;
  active_ = false;
}

JackEngine::CycleStats JackEngine::cycleStats() const {
  uint64_t seen = 0;
  size_t median = 0;
  for (; median < kTimeBins; ++median) {
    seen += timeBins_[median];
    if (seen * 2 >= cycles_) break;
  }
  return {cycles_, xruns_.load(), worstShare_, static_cast<double>(median) / 1000.0};
}

}  // namespace kvjack

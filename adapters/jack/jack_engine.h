// The JACK adapter of the host's real-time engine (realtime_engine.h): one
// hosted module as a JACK client, with a JACK MIDI port for each of its MIDI
// pins, played cycle by cycle. What is JACK's lives here: the client, its
// ports and buffers, connections by name or pattern, the server's callbacks,
// and the last cycles of a stop, which send a note-off for every note left
// sounding. What a program does around it (settings typed by a user, the
// monitor's printing, signals, the report at exit) is its caller's.
//
// Threads: JACK's process thread drives the engine (every input event in
// frame order across the input ports, then the module's output written to
// the output ports); it never allocates, locks, waits or does I/O. When the
// monitor is on, it leaves a line for every message the module got or sent
// in a fixed ring, which one other thread empties with popMonitor. JACK's
// notification thread only raises flags. Everything else is called from the
// caller's one thread.
//
// Only well-formed MIDI reaches the module: each JACK event passes the
// host's rule for MIDI from outside (in the engine), and one that does not is
// dropped whole and counted by reason (engine().malformed()). The monitor
// shows what the module got, so a dropped event leaves no line there.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosted_module.h"
#include "jack_client.h"
#include "port_pattern.h"
#include "realtime_engine.h"
#include "spsc_ring.h"

namespace kvjack {

class JackEngine {
 public:
  // A line of the monitor, or (pin kGap) the place where `dropped` lines were
  // lost because the ring was full.
  struct MonitorLine {
    int32_t timestamp = 0;  // JACK's frame time
    int32_t pin = 0;
    MidiMessage message = 0;
    uint64_t dropped = 0;
  };
  static constexpr int32_t kGap = -1;

  // The process callback's time, as a share of the period.
  struct CycleStats {
    uint64_t cycles = 0;
    uint64_t xruns = 0;
    double worst = 0.0;
    double median = 0.0;
  };

  enum class Direction { input, output };

  // Lays the engine out for `module` (not yet open): one port for each MIDI
  // pin of each direction, in the engine's order. `monitor` turns the
  // monitor ring on.
  JackEngine(kvhost::HostedModule& module, bool monitor);
  ~JackEngine();
  JackEngine(const JackEngine&) = delete;
  JackEngine& operator=(const JackEngine&) = delete;

  kvhost::RealTimeEngine& engine() { return *engine_; }
  const kvhost::RealTimeEngine& engine() const { return *engine_; }

  // Connects the port at `port` (among the engine's MIDI pins of
  // `direction`) to every port of the other direction that `pattern` names:
  // a full port name or alias, or when no port carries that name, a regular
  // expression searched for in names and aliases (port_pattern.h). `label`
  // says where the pattern came from in every line about it ("--in"). Throws
  // JackError for an empty pattern, one longer than the longest JACK port
  // name, or one that is not a regular expression. Called before activate.
  void addRoute(Direction direction, size_t port, const std::string& pattern,
                const std::string& label);

  // Opens a client named `name` of the running server (never starting one)
  // and opens the module at the server's sample rate and period. Throws
  // JackError when JACK refuses, naming `nameOption` where the user can give
  // another name ("" when they cannot).
  void open(const std::string& name, const std::string& nameOption);
  const std::string& clientName() const { return clientName_; }
  jack_nframes_t sampleRate() const { return sampleRate_.load(); }
  jack_nframes_t blockSize() const { return blockSize_; }

  // Registers the ports (each named by its pin) and the callbacks, and
  // starts playing. Throws JackError when JACK will not.
  void activate();

  // Makes the connections every route asks for that are not made yet.
  // `say` takes each line to tell the user (without a prefix): a connection
  // made or refused, and once per route a pattern that matches no port yet.
  // `cancelled` is asked between ports; once it answers true, nothing more
  // is connected.
  void connectAll(const std::function<void(const std::string&)>& say,
                  const std::function<bool()>& cancelled);
  // Whether ports appeared or went since the last call: time to connectAll.
  bool takePortsChanged() { return portsChanged_.exchange(false); }

  // The server went away (it stopped, or dropped this client), and why.
  bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }
  std::string shutdownReason() const;

  // The stop: the module plays its last cycle, then every note left
  // sounding gets its note-off, after everything else on its port (over
  // more cycles when a port buffer is full). Returns once that is done or
  // the server went away.
  void finish();
  // Deactivates and closes the client; the module stays open. Idempotent.
  void close() noexcept;

  // Takes the monitor's next line; false when the ring is empty.
  bool popMonitor(MonitorLine& line) { return monitorRing_.pop(line); }
  // Monitor lines lost because the ring was full, in all; and, once the
  // client is closed, those lost after the last line that fitted.
  uint64_t monitorDropped() const { return monitorDropped_.load(); }
  uint64_t monitorLostAtEnd() const { return monitorGap_; }

  // Read once the client is closed.
  CycleStats cycleStats() const;

 private:
  struct Route {
    Direction direction;
    size_t port;
    std::string text;
    std::string label;
    PortPattern expression;
    bool waitingSaid = false;  // "no port matches yet" was said once
  };

  static int onProcess(jack_nframes_t frames, void* self) noexcept;
  static int onSampleRate(jack_nframes_t rate, void* self) noexcept;
  static int onXrun(void* self) noexcept;
  static void onPortRegistration(jack_port_id_t, int, void* self) noexcept;
  static void onShutdown(jack_status_t, const char* reason, void* self) noexcept;

  // The process thread.
  void process(jack_nframes_t frames) noexcept;
  void releaseSounding(uint32_t firstFrame, uint32_t offset) noexcept;
  bool write(size_t port, uint32_t firstFrame, uint32_t offset, MidiMessage message) noexcept;
  void monitor(int32_t timestamp, int32_t pin, MidiMessage message) noexcept;
  bool leaveGap() noexcept;

  std::string pinName(int32_t pin) const;

  kvhost::HostedModule& module_;
  const bool monitorOn_;
  jack_client_t* client_ = nullptr;
  bool active_ = false;
  std::string clientName_;
  jack_nframes_t blockSize_ = 0;

  std::vector<jack_port_t*> inPorts_, outPorts_;
  std::vector<void*> inBuffers_, outBuffers_;
  std::vector<uint32_t> inCounts_, inNext_;
  // The module played in cycles: input, settings, output order, the release
  // of sounding notes.
  std::unique_ptr<kvhost::RealTimeEngine> engine_;
  kvhost::SpscRing<MonitorLine> monitorRing_;
  std::vector<Route> routes_;

  // Process-thread state, read by others only once that thread is done.
  bool releasing_ = false;  // stopping: note-offs are being sent
  bool finished_ = false;
  std::vector<uint32_t> timeBins_;
  double worstShare_ = 0.0;
  uint64_t cycles_ = 0;
  uint64_t monitorGap_ = 0;  // lines lost since the last gap left in the ring

  std::atomic<jack_nframes_t> sampleRate_{0};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopDone_{false};
  std::atomic<bool> serverGone_{false};
  std::atomic<bool> portsChanged_{false};
  std::atomic<uint64_t> xruns_{0};
  std::atomic<uint64_t> monitorDropped_{0};
  char shutdownReason_[256] = {};
};

}  // namespace kvjack

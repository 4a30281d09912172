// What the live tests need around `kvhost live`: a private jackd, kvhost as
// a child process with its standard streams in reach, and JACK clients of
// our own that play event lists at exact frames and record what reaches
// their ports with absolute frames. Every wait is on a condition, with a
// generous limit, never a fixed sleep that a slow machine could outrun.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boundary.h"
#include "timed_message.h"

namespace livetest {

constexpr std::chrono::seconds kPatience{60};

// Waits until `done()` holds or the limit passes; the result of the last try.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

// The lines of what a program printed, empty ones left out.
std::vector<std::string> nonEmptyLines(const std::string& text);

// A program started with pipes on its standard input, output and error.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();  // SIGKILL when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& text);
  // While held, the child's standard output is not read: once the pipe is
  // full, the child's writes to it block.
  void holdOutput(bool hold);
  void signal(int number);
  // The exit status (128 + the signal for a child that a signal ended), or -1
  // when it is still running at the limit.
  int wait(std::chrono::milliseconds limit = kPatience);
  bool waitForError(const std::string& text);
  std::string out() const;
  std::string err() const;

 private:
  void readInto(int fd, std::string& text, bool holdable);
  pid_t pid_ = -1;
  bool held_ = false;
  int in_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
};

// A jackd of its own: dummy backend at 48,000 Hz, a unique name, and the
// environment kvhost and our clients find it by. Stopped by its process id.
// For tests it runs without real-time scheduling, in synchronous mode with a
// long client timeout, so a slow, loaded machine makes cycles late but loses
// nothing; for measuring it runs as a musician's server does (real-time,
// asynchronous), so that late cycles show as xruns.
class JackServer {
 public:
  enum class Mode { test, measure };
  explicit JackServer(int period, Mode mode = Mode::test);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;
  const std::string& name() const { return name_; }
  bool ready() const { return ready_; }
  void kill(int signal);
  // Freezes the server (SIGSTOP), as a hung one is, returning once it is
  // stopped, and lets it go on.
  void freeze();
  void thaw();

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int nameLock_ = -1;  // held while this server uses its name
};

// The bytes of one JACK MIDI event, well-formed or not, at a frame relative
// to the start of a playback.
struct RawEvent {
  uint32_t frame = 0;
  std::vector<uint8_t> bytes;
};

// A JACK client with one MIDI output port "out".
class Player {
 public:
  explicit Player(const std::string& name);
  ~Player();
  jack_client_t* client() const { return client_; }
  std::string port() const;
  // Plays `events` (sorted by timestamp, a frame from 0), each as the bytes
  // its status takes on the wire, from the start of the next cycle and
  // returns once every one is written; the absolute frame of relative 0.
  uint32_t play(const std::vector<kvhost::midi::TimedMessage>& events);
  // The same for events given as bytes.
  uint32_t playBytes(std::vector<RawEvent> events);
  // Returns after `cycles` more process cycles.
  void waitCycles(uint64_t cycles);
  uint64_t unwritten() const { return unwritten_.load(); }

 private:
  static int onProcess(jack_nframes_t frames, void* self);
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::vector<RawEvent> events_;
  size_t next_ = 0;
  uint32_t base_ = 0;
  std::atomic<int> state_{0};  // 0 idle, 1 armed, 2 playing, 3 done
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> unwritten_{0};
};

// What reached one of a recorder's ports.
struct Received {
  size_t port = 0;
  uint32_t frame = 0;  // absolute
  MidiMessage message = 0;
};

// A JACK client with MIDI input ports that records every message.
class Recorder {
 public:
  Recorder(const std::string& name, const std::vector<std::string>& ports);
  ~Recorder();
  jack_client_t* client() const { return client_; }
  std::string port(size_t i) const;
  size_t count() const { return count_.load(std::memory_order_acquire); }
  bool waitCount(size_t n) const;
  std::vector<Received> since(size_t first) const;

 private:
  static int onProcess(jack_nframes_t frames, void* self);
  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::vector<Received> records_;
  std::atomic<size_t> count_{0};
};

// Connects two ports, retrying while kvhost is still starting up.
bool connect(jack_client_t* client, const std::string& from, const std::string& to);

}  // namespace livetest

/*
 * Supports live tests with a private JACK server, a child process whose standard streams are
 * piped, and two JACK clients that play and record MIDI at exact frames. Child forks and execs a
 * program, feeds its input through write, and collects its output and error on two reader threads
 * under one mutex and condition variable; holdOutput can pause the output reader. JackServer takes
 * a name from a pool of lock files, starts jackd under a shared start lock, and polls until a
 * probe client can connect. Player and Recorder share state with JACK's process thread through
 * atomics, and waitFor's polling underlies most of the waits.
 */
#include "jack_fixture.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "midi.h"
#include "text_fields.h"

namespace livetest {

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view line : kvhost::splitText(text, '\n'))
    if (!line.empty()) lines.emplace_back(line);
  return lines;
}

// Once the deadline has passed, done is tried one last time, so a condition that became true
// during the final sleep still counts. Tries are 10 ms apart, so a wait can overrun the limit by
// about one sleep and one call.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {
// Swallows JACK's error and info messages so the library prints nothing into the test's output.
extern "C" void quiet(const char*) {}
}  // namespace

// ---------------------------------------------------------------------------

Child::Child(const std::string& program, const std::vector<std::string>& args) {
  // Every pipe end is close-on-exec. dup2 clears that flag on descriptors 0, 1 and 2, so the
  // exec'd program keeps only those and none of the other ends.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe");
  std::vector<char*> argv;
  // The argv pointers point into program and args; after fork the child has its own copy of that
  // memory, so they stay valid until execv.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), argv.data());
    // 127 is the status left when execv fails; _exit skips the destructors and atexit handlers
    // inherited from the parent.
    _exit(127);
  }
  // The parent closes the child's ends so that its readers see end-of-file once the child's copies
  // close.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  // Only standard output can be held; standard error is always read.
  outReader_ = std::thread([this, fd = out[0]] { readInto(fd, out_, true); });
  errReader_ = std::thread([this, fd = err[0]] { readInto(fd, err_, false); });
}

Child::~Child() {
  // Releases any hold first: a reader parked on held_ would never reach end-of-file, and the joins
  // below would hang.
  holdOutput(false);
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (in_ >= 0) close(in_);
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

// Only the holdable reader checks held_, and only before each read, so a hold takes effect between
// chunks. A read of 0 or an error other than EINTR ends the loop and closes the descriptor. Each
// chunk is appended under the mutex and wakes waiters such as waitForError.
void Child::readInto(int fd, std::string& text, bool holdable) {
  char buffer[4096];
  for (;;) {
    if (holdable) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
    }
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    text.append(buffer, static_cast<size_t>(got));
    changed_.notify_all();
  }
  close(fd);
}

// Loops because a pipe write may accept only part of the text. EINTR retries; any other error, or
// a zero-byte write, stops with the rest unwritten.
void Child::write(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void Child::holdOutput(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = hold;
  changed_.notify_all();
}

// After the child is reaped its pid may belong to another process, so no more signals are sent.
void Child::signal(int number) {
  if (!reaped_) ::kill(pid_, number);
}

// Polls waitpid with WNOHANG. A timeout returns -1 and leaves the child unreaped, so a later wait
// can still collect it.
int Child::wait(std::chrono::milliseconds limit) {
  if (reaped_) return status_;
  int status = 0;
  const bool ended = waitFor(
      [&] {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        return done == pid_;
      },
      limit);
  if (!ended) return -1;
  reaped_ = true;
  holdOutput(false);
  // An exit with status 3 gives 3; a child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Everything the child printed has arrived once its pipes are closed.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  return status_;
}

bool Child::waitForError(const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked against what has already arrived before any waiting, then again on
  // each append; after kPatience this gives false.
  return changed_.wait_for(lock, kPatience, [&] { return err_.find(text) != std::string::npos; });
}

std::string Child::out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string Child::err() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

// ---------------------------------------------------------------------------

// JACK keeps its servers in a registry of eight entries, and the entry of a
// server that died without unregistering (killed, or crashed) is freed only
// when a server of the same name starts again. Unique names would fill the
// registry for good, so test servers take their names from a small pool: a
// name is used by whoever holds its lock file, and its stale entry is
// reclaimed by the next server of that name.
namespace {
// Also caps concurrent servers at six: the constructor of a further one waits for a name.
constexpr int kNamePool = 6;

// Tries slots 0 to 5 in order. If slots 0 and 1 are held, slot 2 gives the name kvtest-2 and its
// descriptor, which must stay open to keep the lock. Returns -1 and leaves name untouched when all
// six are held. The path includes the user id, so lock files are per user.
int lockFreeName(std::string& name) {
  for (int slot = 0; slot < kNamePool; ++slot) {
    const std::string path =
        "/tmp/kvtest-jack-" + std::to_string(getuid()) + "-" + std::to_string(slot) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      name = "kvtest-" + std::to_string(slot);
      return fd;
    }
    close(fd);
  }
  return -1;
}
}  // namespace

JackServer::JackServer(int period, Mode mode) {
  // Wait for a free name: at most as many tests as the pool holds run at once.
  waitFor([&] { return (nameLock_ = lockFreeName(name_)) >= 0; }, std::chrono::seconds(120));
  // With no name after 120 seconds, the server is not started, ready() stays false and pid_ stays
  // -1.
  if (nameLock_ < 0) return;
  // One server starts at a time: two starting at once on a machine where
  // JACK's registry does not exist yet can both create it, and one of them
  // then goes missing from it.
  const std::string startPath = "/tmp/kvtest-jack-" + std::to_string(getuid()) + "-start.lock";
  const int startLock = open(startPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Blocks until the start lock is free; closing the descriptor at the end of the constructor
  // releases it. If the file cannot be opened, the start goes ahead without the lock.
  if (startLock >= 0) flock(startLock, LOCK_EX);
  // These variables apply to this whole process and to any child started later, such as kvhost, so
  // they all reach this server and never launch one of their own.
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  const std::string periodText = std::to_string(period);
  std::vector<std::string> args = {"jackd"};
  if (mode == Mode::test)
    args.insert(args.end(), {"--no-realtime", "--sync", "--timeout", "30000"});
  else
    args.push_back("--realtime");
  // Options after -d go to the dummy driver: sample rate 48000 and the given period in frames.
  args.insert(args.end(), {"-n", name_, "-d", "dummy", "-r", "48000", "-p", periodText});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // jackd's standard streams go to /dev/null so that it prints nothing into the test output.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp("jackd", argv.data());
    _exit(127);
  }
  // The condition also holds when jackd has exited, which sets pid_ to -1; the line after this
  // wait tells that case apart from a probe client that opened. On timeout, pid_ stays set, so the
  // destructor still stops the process.
  ready_ = waitFor([&] {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;  // jackd ended: not ready
    }
    jack_status_t jackStatus{};
    jack_client_t* probe = jack_client_open("kvtest_probe", JackNoStartServer, &jackStatus);
    if (probe == nullptr) return false;
    jack_client_close(probe);
    return true;
  });
  ready_ = ready_ && pid_ > 0;
  if (startLock >= 0) close(startLock);
}

JackServer::~JackServer() {
  thaw();
  kill(SIGTERM);
  // The lock is released only after kill has waited for jackd to end, so the next holder of this
  // name starts after this server is gone.
  if (nameLock_ >= 0) close(nameLock_);  // releases the name
}

// The process name in /proc/<pid>/stat sits in parentheses and may itself contain ')', so the last
// ')' is found and the state is read two characters later. In "1234 (jackd) T ...", the character
// at end+2 is 'T'. The wait gives up after kPatience.
void JackServer::freeze() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  // Returns once it has stopped: its state in /proc is 'T'.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  waitFor([&] {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
  });
}

// SIGCONT does nothing to a running process; the destructor sends it before SIGTERM so that a
// frozen server can act on the signal.
void JackServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Waits up to 20 seconds for the process to end, then sends SIGKILL and waits without limit. pid_
// is then -1, so later calls do nothing.
void JackServer::kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20))) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// ---------------------------------------------------------------------------

namespace {
// JackUseExactName makes the open fail on a name clash instead of taking an altered name, so port
// names built from the client name hold.
jack_client_t* openClient(const std::string& name) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (client == nullptr) throw std::runtime_error("cannot open JACK client " + name);
  return client;
}
}  // namespace

Player::Player(const std::string& name) : client_(openClient(name)) {
  port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client_, onProcess, this);
  jack_activate(client_);
}

Player::~Player() { jack_client_close(client_); }

std::string Player::port() const { return jack_port_name(port_); }

// Runs on JACK's thread. The buffer is cleared every cycle so nothing from a previous cycle
// repeats. In the first cycle after arming, base_ is set to that cycle's first frame. Example:
// with base_ 1000, first 1256 and 256 frames, end is 512; an event at frame 300 is written at
// offset 300+1000-1256 = 44. unwritten_ counts events that the write rejects.
int Player::onProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<Player*>(arg);
  void* buffer = jack_port_get_buffer(self->port_, frames);
  jack_midi_clear_buffer(buffer);
  const uint32_t first = jack_last_frame_time(self->client_);
  int state = self->state_.load(std::memory_order_acquire);
  if (state == 1) {
    self->base_ = first;
    self->next_ = 0;
    state = 2;
  }
  if (state == 2) {
    const uint32_t end = first - self->base_ + frames;
    while (self->next_ < self->events_.size() && self->events_[self->next_].frame < end) {
      const RawEvent& event = self->events_[self->next_++];
      const uint32_t offset = event.frame + self->base_ - first;
      if (jack_midi_event_write(buffer, offset, event.bytes.data(), event.bytes.size()) != 0)
        self->unwritten_++;
    }
    // An empty list goes from armed to done in its first cycle. The release store publishes next_
    // and base_ to playBytes' acquire load.
    if (self->next_ == self->events_.size()) state = 3;
    self->state_.store(state, std::memory_order_release);
  }
  // Counted in every cycle, whatever the state.
  self->cycles_.fetch_add(1, std::memory_order_release);
  return 0;
}

uint32_t Player::play(const std::vector<kvhost::midi::TimedMessage>& events) {
  std::vector<RawEvent> raw;
  for (const kvhost::midi::TimedMessage& event : events) {
    const MidiMessage m = event.message;
    // Packs status, data1 and data2, then keeps the status plus as many data bytes as its count
    // gives: a count of 1 leaves two bytes. A negative count keeps all three.
    const int data = kvmidi::dataByteCount(kvmidi::statusOf(m));
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(kvmidi::statusOf(m)),
                                  static_cast<uint8_t>(kvmidi::data1Of(m)),
                                  static_cast<uint8_t>(kvmidi::data2Of(m))};
    bytes.resize(data < 0 ? 3 : static_cast<size_t>(data) + 1);
    raw.push_back({static_cast<uint32_t>(event.timestamp), std::move(bytes)});
  }
  return playBytes(std::move(raw));
}

// Must be called only while no playback is in progress (state 0 or 3). events_ is stored before
// the release store of 1, so the process thread's acquire load sees the whole list. base_ is
// returned even if the wait times out.
uint32_t Player::playBytes(std::vector<RawEvent> events) {
  events_ = std::move(events);
  state_.store(1, std::memory_order_release);
  waitFor([&] { return state_.load(std::memory_order_acquire) == 3; });
  return base_;
}

void Player::waitCycles(uint64_t cycles) {
  // The target is counted from the current value, so this waits for cycles more callbacks, or
  // kPatience.
  const uint64_t target = cycles_.load() + cycles;
  waitFor([&] { return cycles_.load() >= target; });
}

// ---------------------------------------------------------------------------

Recorder::Recorder(const std::string& name, const std::vector<std::string>& ports)
    : client_(openClient(name)), records_(1 << 21) {
  // records_ is sized before activation to 1<<21 = 2,097,152 entries, so the process thread never
  // allocates. Once the buffer is full, further events are dropped.
  for (const std::string& port : ports)
    ports_.push_back(
        jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
  jack_set_process_callback(client_, onProcess, this);
  jack_activate(client_);
}

Recorder::~Recorder() { jack_client_close(client_); }

std::string Recorder::port(size_t i) const { return jack_port_name(ports_[i]); }

// Packs up to three bytes with the first in the lowest byte: 0x90 0x3C 0x64 becomes 0x643C90. The
// frame is absolute, the cycle's first frame plus the event's offset. count_ is published once per
// cycle with release, so readers using count() see complete records.
int Recorder::onProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<Recorder*>(arg);
  const uint32_t first = jack_last_frame_time(self->client_);
  size_t count = self->count_.load(std::memory_order_relaxed);
  for (size_t p = 0; p < self->ports_.size(); ++p) {
    void* buffer = jack_port_get_buffer(self->ports_[p], frames);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events && count < self->records_.size(); ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      MidiMessage message = 0;
      for (size_t b = 0; b < event.size && b < 3; ++b)
        message |= static_cast<MidiMessage>(event.buffer[b]) << (8 * b);
      self->records_[count++] = {p, first + event.time, message};
    }
  }
  self->count_.store(count, std::memory_order_release);
  return 0;
}

bool Recorder::waitCount(size_t n) const {
  return waitFor([&] { return count() >= n; });
}

// Copies the records from first up to count(); first must not exceed count().
std::vector<Received> Recorder::since(size_t first) const {
  const size_t last = count();
  return std::vector<Received>(records_.begin() + static_cast<std::ptrdiff_t>(first),
                               records_.begin() + static_cast<std::ptrdiff_t>(last));
}

// Retries until the connection is made or already exists (EEXIST), because kvhost's ports may not
// exist yet; gives false after kPatience.
bool connect(jack_client_t* client, const std::string& from, const std::string& to) {
  return waitFor([&] {
    const int result = jack_connect(client, from.c_str(), to.c_str());
    return result == 0 || result == EEXIST;
  });
}

}  // namespace livetest

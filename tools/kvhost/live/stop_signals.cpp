#include "stop_signals.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace kvhost::live {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> gSignal{0};
std::atomic<bool> gOver{false};
std::atomic<const char*> gWaitingFor{"the JACK server"};
// Counts the steps of the stop: each one the watchdog sees begin gets the
// whole deadline of its own.
std::atomic<unsigned> gStep{0};
// Posted by the listener on a signal, by begin(), by waitingFor() and at the end.
sem_t gWake;
std::thread gWatchdog;

sigset_t gStopSet;
std::thread gListener;

// The one thread that takes the stop signals: every thread of the process
// has them blocked, so none lands on JACK's real-time thread.
void listen() {
  for (;;) {
    int signal = 0;
    if (sigwait(&gStopSet, &signal) != 0) continue;
    if (gOver.load()) return;
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
    sem_post(&gWake);
  }
}

void watch() {
  while (sem_wait(&gWake) != 0 && errno == EINTR) {
  }
  if (gOver.load()) return;
  timespec deadline{};
  unsigned step = gStep.load() + 1;  // the first wake arms the deadline
  for (;;) {
    // A new step moves the deadline; another signal, or the main thread
    // beginning the stop, leaves it where it is.
    if (gStep.load() != step) {
      step = gStep.load();
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += kStopDeadline.count();
    }
    const int result = sem_clockwait(&gWake, CLOCK_MONOTONIC, &deadline);
    if (gOver.load()) return;
    if (result != 0 && errno == ETIMEDOUT) break;
  }
  char line[256];
  const int length = std::snprintf(
      line, sizeof line,
      "kvhost: no answer from %s within %d s of the stop; exiting without waiting for it\n",
      gWaitingFor.load(), static_cast<int>(kStopDeadline.count()));
  if (length > 0) {
    const ssize_t written = write(2, line, std::strlen(line));
    static_cast<void>(written);
  }
  _exit(1);
}

}  // namespace

StopSignals::StopSignals() {
  gSignal.store(0);
  gOver.store(false);
  gWaitingFor.store("the JACK server");
  gStep.store(0);
  // Blocked before any thread starts (ours, and JACK's when the client
  // opens), so that every thread inherits the mask and only the listener
  // takes a stop signal.
  sigemptyset(&gStopSet);
  for (const int signal : kStopSignals) sigaddset(&gStopSet, signal);
  pthread_sigmask(SIG_BLOCK, &gStopSet, nullptr);
  sem_init(&gWake, 0, 0);
  gWatchdog = std::thread(watch);
  gListener = std::thread(listen);
}

StopSignals::~StopSignals() {
  gOver.store(true);
  sem_post(&gWake);
  gWatchdog.join();
  // The listener wakes to a signal of its own and sees that the stop is
  // over; a signal from now on stays blocked and changes nothing.
  pthread_kill(gListener.native_handle(), SIGINT);
  gListener.join();
}

int StopSignals::received() noexcept { return gSignal.load(); }

void StopSignals::begin() noexcept { sem_post(&gWake); }

void StopSignals::waitingFor(const char* what) noexcept {
  gWaitingFor.store(what);
  gStep.fetch_add(1);
  sem_post(&gWake);
}

}  // namespace kvhost::live

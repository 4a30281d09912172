#include "stop_signals.h"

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
// Posted by a signal (sem_post is async-signal-safe), by begin() and at the
// end. It lives as long as the process, as the handlers do: a signal after
// the stop changes nothing.
sem_t gWake;
std::thread gWatchdog;

extern "C" void onStopSignal(int signal) {
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  sem_post(&gWake);
}

void watch() {
  while (sem_wait(&gWake) != 0 && errno == EINTR) {
  }
  if (gOver.load()) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kStopDeadline.count();
  for (;;) {
    // Another signal, or the main thread beginning the stop, leaves the
    // deadline where it is.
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
  sem_init(&gWake, 0, 0);
  gWatchdog = std::thread(watch);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  gOver.store(true);
  sem_post(&gWake);
  gWatchdog.join();
}

int StopSignals::received() noexcept { return gSignal.load(); }

void StopSignals::begin() noexcept { sem_post(&gWake); }

void StopSignals::waitingFor(const char* what) noexcept { gWaitingFor.store(what); }

}  // namespace kvhost::live

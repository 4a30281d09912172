// How `kvhost live` is stopped. SIGINT (Ctrl-C), SIGTERM, SIGHUP (the
// terminal closed, an SSH session dropped) and SIGQUIT (Ctrl-\) all ask for
// the same clean stop: the last cycles send a note-off for every sounding
// note, then the client and the module close and kvhost exits with 0.
//
// A stop has a deadline. A frozen JACK server (stopped, or hung) blocks
// jack_deactivate and jack_client_close, and a blocked standard output the
// monitor's last lines, for as long as it stays so. A watchdog thread, armed
// by the first signal or by the main thread when the stop begins, ends the
// process with one line on standard error and exit status 1, whatever the
// main thread is waiting on, when what the stop waits on gives no answer
// within kStopDeadline. Each step of the stop (waitingFor) gets the whole
// deadline: on a busy machine the steps together may take longer while every
// one of them is answered, and a stop that is answered is not cut short.
#pragma once

#include <chrono>

namespace kvhost::live {

inline constexpr std::chrono::seconds kStopDeadline{2};

// Blocks the stop signals in every thread to come and starts the one thread
// that takes them, and the watchdog; one in a process, made before any other
// thread (JACK's among them) starts. Destroying it ends both threads; the
// signals stay blocked, so a signal after the stop is over changes nothing.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received, or 0.
  static int received() noexcept;
  // The stop begins without a signal (the server went away): the deadline
  // runs from here, unless a signal started it already.
  void begin() noexcept;
  // What the stop waits on now ("the JACK server"), for the line said when
  // the deadline passes; the deadline runs from here. `what` must outlive the
  // watchdog (a literal).
  void waitingFor(const char* what) noexcept;
};

}  // namespace kvhost::live

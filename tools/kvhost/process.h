// Running a program as a child process and collecting what it prints: used by
// `kvhost validate` to run every check in a process of its own, and by the
// tests to run kvhost end to end. POSIX fork/exec on Linux, CreateProcess on
// Windows.
#pragma once

#include <string>
#include <vector>

namespace kvhost {

struct ProcessResult {
  bool started = false;  // false: the program could not be run (see `error`)
  bool timedOut = false;
  int exitCode = 0;  // the exit status, or on Windows the exception code of a crash
  int signal = 0;    // POSIX: the signal that ended the child, else 0
  std::string out;   // standard output
  std::string err;   // standard error
  std::string error;

  bool exitedWith(int code) const {
    return started && !timedOut && signal == 0 && exitCode == code;
  }
  // "exit status 3", "signal 11 (SIGSEGV)", "exception 0xC0000005", "timed out after 60 s".
  std::string describe() const;
};

// Runs `program` with `args`, feeding `input` to its standard input, and waits
// at most `timeoutSeconds` before killing it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = {}, int timeoutSeconds = 120);

// The full path of the running executable.
std::string currentExecutable();

}  // namespace kvhost

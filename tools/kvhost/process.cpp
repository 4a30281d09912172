/*
 * Starts a program as a child process with its standard input, output and error on pipes, and
 * returns what it printed and how it ended in a ProcessResult. One thread writes `input` while two
 * others drain standard output and standard error. This keeps the child from blocking on a full
 * pipe while the parent is busy writing. The parent waits up to the timeout, kills the child if it
 * is still running, joins the three threads and fills the result. Windows uses CreateProcess and
 * handles, POSIX uses fork, execv and waitpid.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace kvhost {

// Checked in order: not started, timed out, killed by a signal, crash exception code, then plain
// exit status.
std::string ProcessResult::describe() const {
  if (!started) return "not started: " + error;
  if (timedOut) return "timed out";
  if (signal != 0) {
#if defined(_WIN32)
    return "signal " + std::to_string(signal);
#else
    // sigabbrev_np gives the name without its "SIG" prefix, or null for an unknown number: 11
    // becomes "signal 11 (SIGSEGV)".
    const char* name = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
#endif
  }
  const auto code = static_cast<unsigned>(exitCode);
  // Both top bits set marks a Windows error status such as 0xC0000005. A POSIX exit status is 0 to
  // 255, so it never matches here.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08X", code);
    return text;
  }
  return "exit status " + std::to_string(exitCode);
}

#if defined(_WIN32)

namespace {

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::string quoteArgument(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are literal unless a quote follows, so they are counted and written only once
    // the next character is known.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: a\"b is written "a\\\"b".
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Ends when ReadFile fails, as it does once the child's end of the pipe is closed, or when it
// reads nothing.
void readAll(HANDLE handle, std::string& out) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int timeoutSeconds) {
  ProcessResult result;
  std::string native = program;
  for (char& c : native)
    if (c == '/') c = '\\';
  std::string commandLine = quoteArgument(native);
  for (const std::string& arg : args) {
    commandLine += ' ';
    commandLine += quoteArgument(arg);
  }

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result.error = "no pipe", result;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  // The parent's ends must not be inherited. A child holding them would keep its own standard
  // input open and stop the readers from seeing the end.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
  // The child has its copies now; closing these lets the readers see the end when the child exits.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!ok) {
    result.error = "cannot run " + native + " (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  result.started = true;
  // Writing on its own thread means a child that fills its output before reading all its input
  // does not deadlock with the parent.
  std::thread writer([&] {
    DWORD written = 0;
    size_t at = 0;
    while (at < input.size() && WriteFile(inWrite, input.data() + at,
                                          static_cast<DWORD>(input.size() - at), &written, nullptr))
      at += written;
    CloseHandle(inWrite);
  });
  std::thread outReader([&] { readAll(outRead, result.out); });
  std::thread errReader([&] { readAll(errRead, result.err); });
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000u) !=
      WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    // After TerminateProcess, waiting again makes the exit code final before it is read.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  writer.join();
  outReader.join();
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// On failure n is 0, which gives an empty string.
std::string currentExecutable() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

#else

namespace {

void readAll(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int timeoutSeconds) {
  ProcessResult result;
  // A child that stops reading its input must not take this process down.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these ends out of the executed program. The dup2 copies on 0, 1 and 2 do not
  // carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  // Built before fork, so the child only calls dup2, execv and _exit.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), argv.data());
    // 127 tells the parent that execv failed.
    _exit(127);
  }
  // Runs whether or not fork succeeded, so the readers see the end once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    result.error = std::string("fork failed: ") + std::strerror(errno);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  result.started = true;
  std::thread writer([&] {
    size_t at = 0;
    while (at < input.size()) {
      const ssize_t n = write(in[1], input.data() + at, input.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
    close(in[1]);
  });
  std::thread outReader([&] { readAll(out[0], result.out); });
  std::thread errReader([&] { readAll(err[0], result.err); });

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // waitpid has no timeout, so it is polled every 2 ms. A failure other than EINTR, such as
  // ECHILD, ends the wait with status still 0.
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  writer.join();
  outReader.join();
  errReader.join();
  // An exit of 127 with nothing printed is taken as execv failing. A program that itself exits 127
  // silently is reported the same way.
  if (result.exitCode == 127 && result.out.empty() && result.err.empty()) {
    result.error = "cannot run " + program;
  }
  return result;
}

std::string currentExecutable() {
  char path[4096];
  // readlink does not add a terminating zero, so the returned length is used. On failure the
  // result is empty.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

#endif

}  // namespace kvhost

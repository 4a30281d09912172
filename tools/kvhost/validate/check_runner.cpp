/*
 * Runs each check as a separate start of this executable and turns what comes back into a
 * CheckResult. The parent makes one temporary ResultFolder per run, starts the child with
 * runProcess under a time limit, then reads the file the child wrote. The child side finds the
 * check by name, runs it in a CheckContext and writes a header line, a status line, an optional
 * detail line and one trace line per entry. A result counts only when the child exited with 0 and
 * the file parses with a status; anything else is reported as a crash.
 */
#include "check_runner.h"
#include "bad_input.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "process.h"
#include "text_fields.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvhost::validate {
namespace {

namespace fs = std::filesystem;

// The first line of every result file.
constexpr const char* kResultHeader = "kvhost check result 1";

// Each status's name and report word, in the order of Status.
struct StatusNames {
  const char* text;
  const char* word;
};
// Indexed by the Status value, so this order must match the enum: passed, failed, crashed,
// timedOut, skipped.
constexpr StatusNames kStatusNames[kStatusCount] = {
    {"passed", "ok   "},    {"failed", "FAIL "},  {"crashed", "CRASH"},
    {"timed out", "HANG "}, {"skipped", "skip "},
};

// Takes the first stderr line with a sanitizer-style marker so a crash detail can name its cause;
// empty when no line has one.
std::string firstSanitizerLine(const std::string& text) {
  for (std::string_view line : splitText(text, '\n'))
    if (line.find("ERROR:") != std::string_view::npos ||
        line.find("runtime error") != std::string_view::npos)
      return oneLine(std::string(line));
  return "";
}

// Reads a result file into `result`; false when it is missing or not one.
bool readResult(const std::string& file, CheckResult& result) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // A missing or empty file, or any first line other than the header, makes the whole result
  // invalid.
  if (!std::getline(in, line) || line != kResultHeader) return false;
  bool haveStatus = false;
  while (std::getline(in, line)) {
    // Each line is a key, a space and the rest as the value; a line without a space is all key
    // with an empty value, and unknown keys are ignored.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "status") {
      if (!statusOfText(value, result.status)) return false;
      haveStatus = true;
    } else if (key == "detail") {
      result.detail = value;
    } else if (key == "trace") {
      result.trace.push_back(value);
    }
  }
  // A file with the header but no status line is not a result.
  return haveStatus;
}

#if defined(_WIN32)
LONG WINAPI endOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
#endif

}  // namespace

const char* statusText(Status status) { return kStatusNames[static_cast<size_t>(status)].text; }

bool statusOfText(const std::string& text, Status& status) {
  for (int s = 0; s < kStatusCount; ++s)
    if (text == kStatusNames[s].text) {
      status = static_cast<Status>(s);
      return true;
    }
  return false;
}

const char* statusWord(Status status) { return kStatusNames[static_cast<size_t>(status)].word; }

ResultFolder::ResultFolder() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random names are tried; create_directory reports false for a name that already
  // exists, so two runs do not share a folder.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / ("kvhost-validate-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("cannot make a folder in " + base.string());
}

ResultFolder::~ResultFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ResultFolder::fileFor(const std::string& check) const {
  return (fs::path(path_) / (check + ".result")).string();
}

CheckResult runCheck(const Check& check, const std::string& path, const ResultFolder& folder,
                     bool trace, int timeoutSeconds) {
  CheckResult result;
  result.name = check.name;
  const std::string file = folder.fileFor(check.name);
  std::error_code ignored;
  // The file is removed before the child starts and again after reading, so a file left by an
  // earlier run of the same check can never be taken for this one's result.
  fs::remove(file, ignored);
  std::vector<std::string> args = {"--run-check", check.name, path, file};
  if (trace) args.push_back("--trace");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult child = runProcess(currentExecutable(), args, {}, timeoutSeconds);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (trace) result.output = child.out + child.err;
  if (child.timedOut) {
    result.status = Status::timedOut;
    result.detail = "timed out after " + std::to_string(timeoutSeconds) + " s";
  } else if (!child.exitedWith(0) || !readResult(file, result)) {
    result.status = Status::crashed;
    result.trace.clear();
    result.detail = "crashed: " + child.describe();
    if (child.exitedWith(0)) result.detail += " without a result";
    const std::string report = firstSanitizerLine(child.err);
    if (!report.empty()) result.detail += ": " + report;
  }
  fs::remove(file, ignored);
  return result;
}

int runCheckChild(const std::string& name, const std::string& path, const std::string& resultFile,
                  bool trace) {
#if defined(_WIN32)
  // A crash ends this process with the exception code, without a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endOnCrash);
#endif
  const std::vector<Check> checks = allChecks();
  const Check* check = nullptr;
  for (const Check& each : checks)
    if (name == each.name) check = &each;
  if (check == nullptr) {
    std::fprintf(stderr, "kvhost: unknown check '%s'\n", name.c_str());
    return 2;
  }
  std::ostringstream report;
  report << kResultHeader << '\n';
  {
    // The context (its objects and the library) ends before the result is
    // written, so a crash while closing or unloading counts as one.
    CheckContext context(path, trace);
    // A check that returns true but marked itself failed still counts as failed; skipped is
    // reported only when the check passed.
    const bool passed = check->run(context) && !context.failed();
    const std::vector<std::string> lines = context.finish();
    const Status status = !passed             ? Status::failed
                          : context.skipped() ? Status::skipped
                                              : Status::passed;
    report << "status " << statusText(status) << '\n';
    if (!context.detail().empty()) report << "detail " << oneLine(context.detail()) << '\n';
    for (const std::string& line : lines) report << "trace " << oneLine(line) << '\n';
  }
  std::ofstream out(resultFile, std::ios::binary | std::ios::trunc);
  out << report.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "kvhost: cannot write '%s'\n", resultFile.c_str());
    return 2;
  }
  return 0;
}

}  // namespace kvhost::validate

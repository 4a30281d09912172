// Running one check in a child process of its own: this executable started
// again as `kvhost --run-check CHECK MODULE RESULT-FILE [--trace]`. The child
// writes its result into RESULT-FILE, a file in a folder the parent made for
// the run, so nothing the module prints can pass for a result; the parent
// reads it after the child ended. A child that ends without a result crashed;
// one that runs past the time limit is killed and timed out.
#pragma once

#include <string>
#include <vector>

#include "check.h"

namespace kvhost::validate {

enum class Status { passed, failed, crashed, timedOut, skipped };
inline constexpr int kStatusCount = 5;
// A status's name in summaries, JSON and result files ("timed out").
const char* statusText(Status status);
// The status a name gives; false for any other text.
bool statusOfText(const std::string& text, Status& status);
// The word in front of a check's line in the text report ("HANG ").
const char* statusWord(Status status);

struct CheckResult {
  std::string name;
  Status status = Status::passed;
  std::string detail;              // why it failed, crashed, timed out or was skipped
  double seconds = 0.0;            // how long the child ran
  std::vector<std::string> trace;  // with tracing: the calls across the boundary
  std::string output;              // with tracing: what the child printed itself
};

// A folder for the result files of one run, removed with it.
class ResultFolder {
 public:
  ResultFolder();
  ~ResultFolder();
  ResultFolder(const ResultFolder&) = delete;
  ResultFolder& operator=(const ResultFolder&) = delete;
  std::string fileFor(const std::string& check) const;

 private:
  std::string path_;
};

// Runs `check` on the library at `path` in a child process.
CheckResult runCheck(const Check& check, const std::string& path, const ResultFolder& folder,
                     bool trace, int timeoutSeconds);

// The child side: runs the check named `name` and writes its result file.
// Exit status 0 when the result was written, 2 for an unknown check or a
// result file that cannot be written.
int runCheckChild(const std::string& name, const std::string& path, const std::string& resultFile,
                  bool trace);

}  // namespace kvhost::validate

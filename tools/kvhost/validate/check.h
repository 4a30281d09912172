// One check of `kvhost validate` and what it works with in its child process.
// The checks are grouped by scope in library_checks.cpp (the library's
// exports and records), object_checks.cpp (one object's dispatcher, events
// and process entry) and midi_checks.cpp (MIDI streams through objects).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosted_module.h"
#include "module_library.h"

namespace kvhost::validate {

// What one check works with, in its child process.
class CheckContext {
 public:
  CheckContext(std::string path, bool trace) : path_(std::move(path)), trace_(trace) {}

  // Marks the check failed with `why` (the first reason counts); false.
  bool fail(const std::string& why);
  // Marks the check skipped with `why`, unless it failed already; true.
  bool skip(const std::string& why);
  // A line for the trace, when tracing.
  void note(const std::string& line);

  // Loads the library; false (and failed) when it cannot.
  bool load();
  const ModuleLibrary& library() const { return *library_; }
  // A module object owned by the check, closed when the check ends; null
  // (and failed) when makeModule refuses.
  HostedModule* make();
  // A made and opened object with these settings (description name, value
  // text) written after open.
  using Setting = std::vector<std::pair<std::string, std::string>>;
  HostedModule* makeOpen(const Setting& setting = {},
                         std::optional<int32_t> pinCount = std::nullopt);

  bool failed() const { return failed_; }
  bool skipped() const { return !failed_ && skipped_; }
  const std::string& detail() const { return detail_; }
  // Closes every object still open and returns the trace: the check's own
  // lines, then each object's calls.
  std::vector<std::string> finish();

 private:
  std::string path_;
  bool trace_ = false;
  bool failed_ = false;
  bool skipped_ = false;
  std::string detail_;
  std::unique_ptr<ModuleLibrary> library_;
  std::vector<std::unique_ptr<HostedModule>> objects_;
  std::vector<std::string> lines_;
};

// A named check with a one-line description.
struct Check {
  const char* name;
  const char* description;
  bool (*run)(CheckContext&);
};

// The checks of each scope, in the order they run.
std::vector<Check> libraryChecks();
std::vector<Check> objectChecks();
std::vector<Check> midiChecks();
// Every check: library, then object, then MIDI checks.
std::vector<Check> allChecks();

}  // namespace kvhost::validate

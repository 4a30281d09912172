/*
 * Keeps the state of one check inside its child process: the first failure or skip reason, the
 * loaded library, every module object the check made, and trace lines kept only when tracing. A
 * check must call load before make or makeOpen, since both dereference the library. finish closes
 * whatever is still open, appends each object's trace under a numbered heading and drops the
 * objects. allChecks joins the three scope lists in the order library, object, MIDI.
 */
#include "check.h"

namespace kvhost::validate {

bool CheckContext::fail(const std::string& why) {
  if (!failed_) detail_ = why;
  failed_ = true;
  return false;
}

// A skip after a failure keeps the failure's detail, and skipped() turns false once failed is set;
// a second skip never replaces the first skip's reason.
bool CheckContext::skip(const std::string& why) {
  if (!failed_ && !skipped_) detail_ = why;
  skipped_ = true;
  return true;
}

void CheckContext::note(const std::string& line) {
  if (trace_) lines_.push_back(line);
}

bool CheckContext::load() {
  std::string error;
  library_ = ModuleLibrary::load(path_, error);
  return library_ ? true : fail(error);
}

HostedModule* CheckContext::make() {
  std::string error;
  auto object = HostedModule::make(*library_, error);
  if (!object) {
    fail(error);
    return nullptr;
  }
  object->setTracing(trace_);
  objects_.push_back(std::move(object));
  return objects_.back().get();
}

HostedModule* CheckContext::makeOpen(const Setting& setting, std::optional<int32_t> pinCount) {
  HostedModule* object = make();
  if (!object) return nullptr;
  object->open(pinCount);
  // Open runs before any setting is written; the first setting that cannot be written fails the
  // check and returns null, but the object stays in objects_ and finish still closes it.
  for (const auto& [pin, value] : setting) {
    std::string error;
    if (!object->setPinValue(pin, value, error)) {
      fail("cannot set " + pin + "=" + value + ": " + error);
      return nullptr;
    }
  }
  return object;
}

std::vector<std::string> CheckContext::finish() {
  for (auto& object : objects_)
    if (!object->isClosed()) object->close();
  std::vector<std::string> trace = std::move(lines_);
  for (size_t i = 0; trace_ && i < objects_.size(); ++i) {
    trace.push_back("object " + std::to_string(i + 1) + ":");
    for (const std::string& line : objects_[i]->trace()) trace.push_back("  " + line);
  }
  objects_.clear();
  return trace;
}

std::vector<Check> allChecks() {
  std::vector<Check> checks = libraryChecks();
  for (auto scope : {objectChecks, midiChecks}) {
    const std::vector<Check> more = scope();
    checks.insert(checks.end(), more.begin(), more.end());
  }
  return checks;
}

}  // namespace kvhost::validate

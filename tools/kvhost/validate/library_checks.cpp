// Checks of the library as a whole: its exports, the properties record and
// the descriptors makeModule gives, before any object is opened.
#include <climits>
#include <cstring>

#include "boundary_rules.h"
#include "check.h"
#include "trace_text.h"

namespace kvhost::validate {
namespace {

bool checkExports(CheckContext& c) { return c.load(); }

bool checkProperties(CheckContext& c) {
  if (!c.load()) return false;
  const auto get = c.library().getModuleProperties();
  // Indexes 0 and 1 plus negative, large and extreme values; the record is filled with 0x5A bytes
  // first so propertiesProblem can compare it before and after and see which fields the call
  // wrote.
  for (int32_t index : {0, 1, -1, 2, 1000, INT32_MIN}) {
    KVModuleProperties before;
    std::memset(&before, 0x5A, sizeof before);
    KVModuleProperties after = before;
    const int32_t result = get(index, &after);
    c.note("host -> module getModuleProperties(" + std::to_string(index) +
           ") = " + std::to_string(result));
    if (const std::string problem = propertiesProblem(index, result, before, after);
        !problem.empty())
      return c.fail(problem);
  }
  return true;
}

// Closes `object` (made without a callback) and fails unless close answers 1.
bool closeRaw(CheckContext& c, KVModuleDescriptor* object) {
  // Calls the dispatcher directly rather than through HostedModule, because these descriptors came
  // straight from makeModule with no callback.
  const int32_t closed = object->dispatcher(object, kvClose, 0, 0, nullptr, 0.0f);
  c.note("host -> module dispatcher(" + dispatcherCallText(kvClose, 0, 0, nullptr, 0.0f) +
         ") = " + std::to_string(closed));
  return closed == 1 || c.fail("close (opcode 1) returned " + std::to_string(closed));
}

bool checkDescriptor(CheckContext& c) {
  if (!c.load()) return false;
  const auto make = c.library().makeModule();
  // The last argument, 77, is passed on to descriptorProblem so the descriptor can be compared
  // with the value it was made with.
  KVModuleDescriptor* d = make(0, 1, nullptr, 77);
  c.note("host -> module makeModule(0, 1, no callback, 77)");
  if (d == nullptr) return c.fail("makeModule(0, 1) without a callback made no object");
  bool ok = true;
  if (const std::string problem = descriptorProblem(*d, 77); !problem.empty()) ok = c.fail(problem);
  KVModuleDescriptor* second = make(0, 1, nullptr, 78);
  // The second object must differ both in descriptor address and in its object pointer while the
  // first is still alive.
  if (ok && (second == nullptr || second == d || second->object == d->object))
    ok = c.fail("a second makeModule(0, 1) did not make a new object");
  if (ok) {
    // Without a callback the object opens without a pin table and works on.
    c.note("host -> module dispatcher(" + dispatcherCallText(kvOpen, 0, 0, nullptr, 0.0f) +
           ") without a callback");
    d->dispatcher(d, kvOpen, 0, 0, nullptr, 0.0f);
    KVEvent note{0, kvEventMidi, 0x00643C90, 0, 0, 0};
    c.note("host -> module event(type 2, data 0x00643C90) without a callback");
    d->event(d->object, &note);
    c.note("host -> module process(offset 0, frames 64) without a callback");
    d->process(d->object, 0, 64);
  }
  // Both objects are closed even after a failure; closeRaw runs before "&& ok", so an earlier
  // failure never short-circuits the close away.
  if (second != nullptr) ok = closeRaw(c, second) && ok;
  ok = closeRaw(c, d) && ok;
  if (!ok) return false;
  // Pairs of index and kind that must all be refused; an object made anyway is closed before the
  // check fails, so it does not outlive the check.
  const std::pair<int32_t, int32_t> refused[] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}};
  for (const auto& [index, kind] : refused) {
    KVModuleDescriptor* object = make(index, kind, nullptr, 0);
    const std::string call =
        "makeModule(" + std::to_string(index) + ", " + std::to_string(kind) + ")";
    c.note("host -> module " + call);
    if (object != nullptr) {
      object->dispatcher(object, kvClose, 0, 0, nullptr, 0.0f);
      return c.fail(call + " made an object");
    }
  }
  return true;
}

}  // namespace

std::vector<Check> libraryChecks() {
  return {
      {"exports", "The library loads and exports getModuleProperties and makeModule", checkExports},
      {"properties",
       "getModuleProperties describes index 0 completely and writes only sdkVersion for others",
       checkProperties},
      {"descriptor",
       "makeModule gives a complete new descriptor per object, works without a callback and "
       "refuses other indexes and kinds",
       checkDescriptor},
  };
}

}  // namespace kvhost::validate

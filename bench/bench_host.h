// A minimal host for the benchmarks: loads a module library (or takes the
// modules linked into the driver), asks for descriptions and writes settings
// through the reference host's rules, makes and opens objects and counts what
// they send. Nothing here runs inside a timed loop except the counting
// callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boundary.h"
#include "module_library.h"

namespace kvbench {

// What the counting callback has seen since the last reset.
struct HostCounters {
  uint64_t sent = 0;      // hostSendMidi calls
  uint64_t idle = 0;      // hostIdle calls
  uint32_t checksum = 0;  // folds every message sent, so no call is dead
};
extern HostCounters counters;

// The host callback: counts hostSendMidi and hostIdle, answers hostPinCount
// with the number of pins the library describes, and 0 to everything else.
int32_t KV_CALL countingHost(KVModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                             int32_t value, void* pointer, float opt);

class Library {
 public:
  // Null and `error` set when the file can't be loaded or lacks an export.
  static std::unique_ptr<Library> load(const std::string& path, std::string& error);
  // The modules linked into this binary, index i its i-th module; null when
  // either entry is null.
  static std::unique_ptr<Library> linked(const std::string& name,
                                         KVGetModulePropertiesFunction getModuleProperties,
                                         KVMakeModuleFunction makeModule);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& name() const { return name_; }

  // Makes an object of the library's module `index`, asks for its pins, opens
  // it (answering hostPinCount with the number of descriptions) and writes
  // every setting's default value. Null when makeModule refuses.
  KVModuleDescriptor* makeOpen(int32_t index = 0);
  // Writes a 32-bit value into the variable of the pin called `pin`; false
  // when there is no such pin or it has no variable.
  static bool setPin(KVModuleDescriptor* descriptor, const std::string& pin, int32_t value);
  static void close(KVModuleDescriptor* descriptor);

 private:
  Library() = default;
  static std::unique_ptr<Library> wrap(std::unique_ptr<kvhost::ModuleLibrary> loaded,
                                       std::string& error);
  std::unique_ptr<kvhost::ModuleLibrary> library_;
  std::string name_;
};

}  // namespace kvbench

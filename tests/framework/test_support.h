// Helpers shared by the framework tests: loading the test module libraries
// through the reference host and reading back what the test module reports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reference_host.h"
#include "test_protocol.h"

namespace kvtest {

inline std::string testModulePath(const std::string& layout) {
  return std::string(KV_TEST_MODULE_DIR) + "/kvtest_" + layout + KV_LIBRARY_SUFFIX;
}

inline std::unique_ptr<kvhost::ModuleLibrary> loadTestModule(const std::string& layout) {
  std::string error;
  auto library = kvhost::ModuleLibrary::load(testModulePath(layout), error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// A library and one object made from it; the object goes (closed with
// opcode 1) before the library is unloaded.
struct Session {
  std::unique_ptr<kvhost::ModuleLibrary> library;
  std::unique_ptr<kvhost::HostedModule> module;

  explicit operator bool() const { return library && module; }
  kvhost::HostedModule* operator->() const { return module.get(); }
  kvhost::HostedModule& operator*() const { return *module; }
};

// Loads kvtest_<layout>, makes an object and, unless told otherwise, opens it
// with `pinCount` pins (by default one per description). Host calls made so
// far are forgotten.
inline Session makeSession(const std::string& layout, std::optional<int32_t> pinCount = {},
                           bool open = true) {
  Session session;
  session.library = loadTestModule(layout);
  if (!session.library) return session;
  std::string error;
  session.module = kvhost::HostedModule::make(*session.library, error);
  EXPECT_NE(session.module, nullptr) << error;
  if (!session.module) return session;
  if (open) session->open(pinCount);
  session->clearHostCalls();
  return session;
}

inline bool isReport(const kvhost::HostCall& call) { return call.opcode >= 1000; }

// The opcodes of the calls the module made that a real host would see.
inline std::vector<int32_t> hostOpcodes(const kvhost::HostedModule& module) {
  std::vector<int32_t> opcodes;
  for (const kvhost::HostCall& call : module.hostCalls())
    if (!isReport(call)) opcodes.push_back(call.opcode);
  return opcodes;
}

inline std::vector<kvhost::HostCall> callsWith(const kvhost::HostedModule& module, int32_t opcode) {
  std::vector<kvhost::HostCall> calls;
  for (const kvhost::HostCall& call : module.hostCalls())
    if (call.opcode == opcode) calls.push_back(call);
  return calls;
}

// The `index` of every call with this opcode, in order.
inline std::vector<int32_t> indexesOf(const kvhost::HostedModule& module, int32_t opcode) {
  std::vector<int32_t> indexes;
  for (const kvhost::HostCall& call : callsWith(module, opcode)) indexes.push_back(call.index);
  return indexes;
}

inline void sendCommand(kvhost::HostedModule& module, Command which, int32_t argument) {
  module.sendMidi(argument, command(which));
}

// What the test module tells about the pin at one table position.
struct PinFacts {
  bool bound = false;
  int32_t index = 0;
  int32_t status = 0;
  int32_t dataType = 0;
  intptr_t valueAddress = 0;
  bool ownedByModule = false;
  std::optional<int32_t> integer;  // the value, when the pin has a value address
  float real = 0.0f;
};

// Asks the module about a table position. Forgets earlier host calls.
inline PinFacts askPin(kvhost::HostedModule& module, int32_t position) {
  module.clearHostCalls();
  sendCommand(module, commandReportPin, position);
  PinFacts facts;
  for (const kvhost::HostCall& call : module.hostCalls()) {
    switch (call.opcode) {
      case reportPinIndex:
        facts.bound = true;
        facts.index = call.value;
        facts.valueAddress = call.pointer;
        break;
      case reportPinStatusValue:
        facts.status = call.value;
        break;
      case reportPinDataType:
        facts.dataType = call.value;
        break;
      case reportPinModule:
        facts.ownedByModule = call.value == 1;
        break;
      case reportPinValue:
        facts.integer = call.value;
        facts.real = call.opt;
        break;
      default:
        break;
    }
  }
  module.clearHostCalls();
  return facts;
}

}  // namespace kvtest

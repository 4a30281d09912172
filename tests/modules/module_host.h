// Shared helpers of the module suites: load a built module library through
// the reference host, open an object of it, and build MIDI words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "reference_host.h"

namespace kvhost {
// Readable failure messages for recorded output.
inline void PrintTo(const SentMessage& sent, std::ostream* out) {
  *out << "{pin " << sent.pin << ", 0x" << std::hex << sent.message << std::dec << ", t "
       << sent.timestamp << "}";
}
}  // namespace kvhost

namespace kvtest {

using kvhost::HostedModule;
using kvhost::ModuleLibrary;
using kvhost::SentMessage;

inline std::string modulePath(const std::string& name) {
  return std::string(KV_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX;
}

// Each library is loaded once and stays loaded for the whole run.
inline const ModuleLibrary* library(const std::string& name) {
  static std::map<std::string, std::unique_ptr<ModuleLibrary>> loaded;
  std::unique_ptr<ModuleLibrary>& slot = loaded[name];
  if (!slot) {
    std::string error;
    slot = ModuleLibrary::load(modulePath(name), error);
    if (!slot) ADD_FAILURE() << "cannot load " << name << ": " << error;
  }
  return slot.get();
}

// A new object of the library, not yet opened.
inline std::unique_ptr<HostedModule> makeModule(const std::string& name) {
  const ModuleLibrary* loaded = library(name);
  if (loaded == nullptr) return nullptr;
  std::string error;
  std::unique_ptr<HostedModule> module = HostedModule::make(*loaded, error);
  if (!module) ADD_FAILURE() << "makeModule failed for " << name << ": " << error;
  return module;
}

// A new, opened object (the host writes the pin defaults), with nothing
// recorded yet.
inline std::unique_ptr<HostedModule> openModule(const std::string& name,
                                                std::optional<int32_t> pinCount = std::nullopt) {
  std::unique_ptr<HostedModule> module = makeModule(name);
  if (!module) return nullptr;
  module->open(pinCount);
  module->clearSent();
  module->clearHostCalls();
  return module;
}

// Writes a setting through the host by pin name, as a user would.
inline void setPin(HostedModule& module, const std::string& pin, const std::string& value) {
  std::string error;
  EXPECT_TRUE(module.setPinValue(pin, value, error)) << pin << " = " << value << ": " << error;
}

constexpr MidiMessage midi(uint32_t status, uint32_t first = 0, uint32_t second = 0) {
  return status | (first << 8) | (second << 16);
}
constexpr MidiMessage noteOn(uint32_t note, uint32_t velocity, uint32_t channel = 0) {
  return midi(0x90u | channel, note, velocity);
}
constexpr MidiMessage noteOff(uint32_t note, uint32_t channel = 0, uint32_t velocity = 0) {
  return midi(0x80u | channel, note, velocity);
}

}  // namespace kvtest

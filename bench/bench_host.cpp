/*
 * Wraps kvhost's module library for the benchmarks and supplies the host callback that objects
 * call back into. Library::load and Library::linked both funnel through wrap, which also reads the
 * library's name. makeOpen makes an object, records its pin count in pinCountForOpen so
 * countingHost can answer hostPinCount during kvOpen, and then writes defaults. The global
 * counters accumulate every hostSendMidi and hostIdle until the caller resets them.
 */
#include "bench_host.h"

#include "module_info.h"
#include "pin_description.h"
#include "pin_value.h"

namespace kvbench {

HostCounters counters;

namespace {
// The pin count the callback reports while an object opens.
int32_t pinCountForOpen = 0;
}  // namespace

int32_t KV_CALL countingHost(KVModuleDescriptor*, int32_t opcode, int32_t index, int32_t value,
                             void* pointer, float) {
  switch (opcode) {
    case hostSendMidi:
      ++counters.sent;
      // The value, index and timestamp are folded with XOR, so every message sent changes the
      // checksum.
      counters.checksum += static_cast<uint32_t>(value) ^ static_cast<uint32_t>(index) ^
                           static_cast<uint32_t>(kvPointerToTimestamp(pointer));
      return 0;
    case hostIdle:
      ++counters.idle;
      return 0;
    case hostPinCount:
      return pinCountForOpen;
    default:
      return 0;
  }
}

std::unique_ptr<Library> Library::load(const std::string& path, std::string& error) {
  return wrap(kvhost::ModuleLibrary::load(path, error), error);
}

std::unique_ptr<Library> Library::linked(const std::string& name,
                                         KVGetModulePropertiesFunction getModuleProperties,
                                         KVMakeModuleFunction makeModule) {
  std::string error;
  // This error text is local and dropped; a failed link shows only as null.
  return wrap(kvhost::ModuleLibrary::linked(name, getModuleProperties, makeModule), error);
}

std::unique_ptr<Library> Library::wrap(std::unique_ptr<kvhost::ModuleLibrary> loaded,
                                       std::string& error) {
  if (!loaded) return nullptr;
  std::unique_ptr<Library> library(new Library());
  kvhost::ModuleInfo info;
  // A library whose info cannot be read is still returned, with an empty name.
  if (kvhost::readModuleInfo(*loaded, info, error)) library->name_ = info.name;
  library->library_ = std::move(loaded);
  return library;
}

KVModuleDescriptor* Library::makeOpen(int32_t index) {
  KVModuleDescriptor* descriptor =
      library_->makeModule()(index, kvModuleKindProcessing, &countingHost, 0);
  if (descriptor == nullptr) return nullptr;
  // Pins are described before kvOpen so that the count is already set when the module asks
  // hostPinCount during open. pinCountForOpen keeps its last value afterwards.
  const std::vector<kvhost::PinDescription> pins = kvhost::describePins(descriptor);
  pinCountForOpen = static_cast<int32_t>(pins.size());
  descriptor->dispatcher(descriptor, kvOpen, 0, 0, nullptr, 0.0f);
  // Defaults are written only after kvOpen, so they are not overwritten by open.
  kvhost::writeDefaultValues(pins);
  return descriptor;
}

bool Library::setPin(KVModuleDescriptor* descriptor, const std::string& name, int32_t value) {
  for (const kvhost::PinDescription& pin : kvhost::describePins(descriptor)) {
    if (pin.name != name || pin.variable == nullptr) continue;
    // The same number is written in both integer and float form, e.g. 2 becomes {2, 2.0f},
    // whichever the pin's type reads. Only the first matching pin that has a variable is written.
    kvhost::writePinValue(pin, kvhost::PinValue{value, static_cast<float>(value)});
    return true;
  }
  return false;
}

void Library::close(KVModuleDescriptor* descriptor) {
  if (descriptor != nullptr) descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f);
}

}  // namespace kvbench

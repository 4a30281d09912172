#include "bench_host.h"

#include <cstdlib>

#include "reference_host.h"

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
  std::unique_ptr<kvhost::ModuleLibrary> loaded = kvhost::ModuleLibrary::load(path, error);
  if (!loaded) return nullptr;
  std::unique_ptr<Library> library(new Library());
  kvhost::ModuleInfo info;
  if (kvhost::readModuleInfo(*loaded, info, error)) library->name_ = info.name;
  library->library_ = std::move(loaded);
  return library;
}

std::vector<Pin> Library::describe(KVModuleDescriptor* descriptor) {
  std::vector<Pin> pins;
  for (int32_t i = 0;; ++i) {
    KVPinProperties record{};
    if (descriptor->dispatcher(descriptor, kvDescribePin, i, 0, &record, 0.0f) == 0) break;
    Pin pin;
    pin.name = record.name != nullptr ? record.name : "";
    pin.dataType = record.dataType;
    pin.variable = record.variable;
    if (record.defaultValue != nullptr) pin.defaultValue = record.defaultValue;
    pins.push_back(pin);
  }
  return pins;
}

KVModuleDescriptor* Library::makeOpen() {
  KVModuleDescriptor* descriptor =
      library_->makeModule()(0, kvModuleKindProcessing, &countingHost, 0);
  if (descriptor == nullptr) return nullptr;
  pinCountForOpen = static_cast<int32_t>(describe(descriptor).size());
  descriptor->dispatcher(descriptor, kvOpen, 0, 0, nullptr, 0.0f);
  for (const Pin& pin : describe(descriptor)) {
    if (pin.variable == nullptr || pin.defaultValue.empty()) continue;
    *static_cast<int32_t*>(pin.variable) =
        static_cast<int32_t>(std::strtol(pin.defaultValue.c_str(), nullptr, 10));
  }
  return descriptor;
}

bool Library::setPin(KVModuleDescriptor* descriptor, const std::string& name, int32_t value) {
  for (const Pin& pin : describe(descriptor)) {
    if (pin.name != name || pin.variable == nullptr) continue;
    *static_cast<int32_t*>(pin.variable) = value;
    return true;
  }
  return false;
}

void Library::close(KVModuleDescriptor* descriptor) {
  if (descriptor != nullptr) descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f);
}

}  // namespace kvbench

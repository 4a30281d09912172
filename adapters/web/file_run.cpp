#include "file_run.h"

#include <algorithm>

#include "hosted_module.h"
#include "input_messages.h"
#include "module_catalog.h"
#include "offline_run.h"
#include "text_fields.h"

namespace kvweb {

namespace {

// kvhost reads no input larger than this.
constexpr size_t kMaxInputBytes = size_t{256} << 20;

}  // namespace

bool runFile(const FileRunRequest& request, std::vector<PinFile>& files, std::string& error) {
  files.clear();
  const std::string name(request.inputName);
  if (request.input.size() > kMaxInputBytes) {
    error = "input '" + name + "' is larger than 256 MiB";
    return false;
  }
  kvhost::InputMessages input(request.sampleRate);
  if (!kvhost::readInputMessages(request.input, request.sampleRate, input, error)) {
    error = name + ": " + error;
    return false;
  }

  auto object = kvhost::HostedModule::make(linkedModules(), error, request.moduleIndex);
  if (!object) return false;
  const auto& descriptions = object->describePins();
  object->setSampleRate(static_cast<float>(request.sampleRate));
  object->open();
  for (const std::string& set : request.settings) {
    std::string_view pin, value;
    if (!kvhost::splitAssignment(set, pin, value)) {
      error = "--set '" + set + "' is not PIN=VALUE";
      return false;
    }
    std::string why;
    if (!object->setPinValue(std::string(pin), std::string(value), why)) {
      error = "--set " + set + ": " + why;
      return false;
    }
  }

  const std::vector<kvhost::GridMessage> sent = kvhost::runOffline(*object, input);
  const auto& table = object->table();
  if (request.combined) {
    files.push_back({"", kvhost::writeSentFile(input.grid, sent, table, descriptions)});
    return true;
  }
  for (size_t p = 0; p < table.size(); ++p) {
    const int32_t d = table[p].descriptionIndex;
    if (d < 0 || descriptions[static_cast<size_t>(d)].direction != kvPinOutput) continue;
    const auto pin = static_cast<int32_t>(p);
    if (std::none_of(sent.begin(), sent.end(),
                     [&](const kvhost::GridMessage& m) { return m.pin == pin; }))
      continue;
    files.push_back({descriptions[static_cast<size_t>(d)].name,
                     kvhost::writeSentFile(input.grid, sent, table, descriptions, {pin})});
  }
  return true;
}

}  // namespace kvweb

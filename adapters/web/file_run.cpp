/*
 * Puts a whole input through one module offline and returns the bytes kvhost would write. The
 * input is read and checked for size first, then the module is made, given the sample rate, opened
 * and given each setting in request order before the offline run. The sent messages become either
 * one combined file or one file per output pin that sent anything. Each per-pin file also gets the
 * input notes that pin started.
 */
#include "file_run.h"

#include <map>
#include <set>

#include "hosted_module.h"
#include "input_messages.h"
#include "module_catalog.h"
#include "offline_run.h"
#include "pin_table.h"
#include "text_fields.h"

namespace kvweb {

bool runFile(const FileRunRequest& request, std::vector<PinFile>& files, std::string& error) {
  // Cleared first, so every false return leaves no files.
  files.clear();
  const std::string name(request.inputName);
  if (request.input.size() > kvhost::kMaxInputBytes) {
    error = kvhost::inputTooLarge(name);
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
  for (const std::string& set : request.settings)
    if (!object->setAssignment("--set", set, error)) return false;

  const std::vector<kvhost::GridMessage> sent = kvhost::runOffline(*object, input);
  const auto& table = object->table();
  if (request.combined) {
    files.push_back({"", kvhost::writeSentFile(input.grid, sent, table, descriptions), {}});
    return true;
  }
  // The output pins that sent anything, once each, in pin order.
  std::set<int32_t> pins;
  for (const kvhost::GridMessage& m : sent) {
    // Pins outside the table, and entries without a description (negative index), are skipped.
    if (m.pin < 0 || static_cast<size_t>(m.pin) >= table.size()) continue;
    const int32_t d = table[static_cast<size_t>(m.pin)].descriptionIndex;
    if (d >= 0 && descriptions[static_cast<size_t>(d)].direction == kvPinOutput) pins.insert(m.pin);
  }
  std::map<int32_t, size_t> fileOf;
  // std::set iterates ascending, so files follow pin order; fileOf maps each pin to its file's
  // index.
  for (const int32_t pin : pins) {
    fileOf[pin] = files.size();
    files.push_back({kvhost::pinNameAt(table, descriptions, pin),
                     kvhost::writeSentFile(input.grid, sent, table, descriptions, {pin}),
                     {}});
  }
  // Routes to pins without a file are dropped.
  for (const kvhost::NoteRoute& route : kvhost::noteRoutes(input, sent))
    if (const auto file = fileOf.find(route.pin); file != fileOf.end())
      files[file->second].inputNotes.push_back(route.note);
  return true;
}

}  // namespace kvweb

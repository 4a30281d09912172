// `kvhost info`: a module's name, identifier, help text and pin table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bad_input.h"
#include "command.h"
#include "hosted_module.h"
#include "module_info.h"
#include "module_path.h"
#include "text_fields.h"

namespace kvhost {
namespace {

// A column's width is its longest cell. Each cell except a row's last is padded to that width plus
// one space. Every line starts with two spaces, and trailing blanks are trimmed.
void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line = " ";
    for (size_t i = 0; i < row.size(); ++i)
      line += " " + row[i] +
              (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 1, ' ') : "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

int runInfo(const std::string& module) {
  // The module info is read before an instance is made to describe the pins; either failing ends
  // the command with status 2.
  const auto library = loadModule(module);
  ModuleInfo info;
  std::string error;
  if (!readModuleInfo(*library, info, error)) throw BadInput(error);
  auto object = HostedModule::make(*library, error);
  if (!object) throw BadInput(error);
  const auto& pins = object->describePins();
  std::printf("name:       %s\nidentifier: %s\nlibrary:    %s\nhelp:\n", info.name.c_str(),
              info.identifier.c_str(), library->path().c_str());
  // Help lines are indented two spaces, and empty lines print empty, with no indent.
  for (std::string_view line : splitText(info.helpText, '\n')) {
    if (line.empty()) {
      std::printf("\n");
    } else {
      std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
    }
  }
  std::printf("pins (%zu):\n", pins.size());
  bool anyFlags = false;
  // The flags column appears only when at least one pin has nonzero flags.
  for (const auto& pin : pins) anyFlags = anyFlags || pin.flags != 0;
  std::vector<std::vector<std::string>> rows = {
      {"index", "name", "direction", "type", "default", "choices"}};
  if (anyFlags) rows[0].push_back("flags");
  for (const auto& pin : pins) {
    std::vector<std::string> row = {std::to_string(pin.descriptionIndex),
                                    pin.name,
                                    pin.direction == kvPinInput    ? "input"
                                    : pin.direction == kvPinOutput ? "output"
                                                                   : std::to_string(pin.direction),
                                    pinDataTypeName(pin.dataType),
                                    pin.defaultValue.value_or("-"),
                                    pin.choiceList.value_or("-")};
    if (anyFlags) {
      char flags[16];
      // Flags print in hex: 10 gives "0xA".
      std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(pin.flags));
      row.push_back(flags);
    }
    rows.push_back(row);
  }
  printTable(rows);
  return 0;
}

}  // namespace

Command addInfoCommand(CLI::App& app) {
  // CLI11 parses into this shared string, and the returned lambda holds a copy of the pointer, so
  // the value outlives this function.
  auto module = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("info", "Show a module's name, identifier, help text and pins");
  command->add_option("MODULE", *module, "Module library: a path or a bare name like rv_Keyrange")
      ->required();
  return {command, [module] { return runInfo(*module); }};
}

}  // namespace kvhost

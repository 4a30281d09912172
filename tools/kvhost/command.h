// The commands of kvhost. Each lives in a file of its own that defines one
// add...Command function: it adds its subcommand and options to the command
// line and returns what runs it. main.cpp lists them; a new command is its
// file, its declaration here and one line in that list.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace kvhost {

struct Command {
  CLI::App* app;             // the subcommand, to see whether the user chose it
  std::function<int()> run;  // runs it; returns the exit status
};

Command addInfoCommand(CLI::App& app);
Command addRunCommand(CLI::App& app);
Command addValidateCommand(CLI::App& app);
// live and ports: in live/; builds without JACK say they are not available.
Command addLiveCommand(CLI::App& app);
Command addPortsCommand(CLI::App& app);

}  // namespace kvhost

// The `live` and `ports` subcommands: their options, and what runs them.
#include <memory>

#include "command.h"
#include "command_line.h"
#include "live.h"
#include "module_path.h"

namespace kvhost {

Command addLiveCommand(CLI::App& app) {
  // Shared so the values CLI11 parses stay alive for the returned lambda.
  auto options = std::make_shared<live::LiveOptions>();
  CLI::App* command =
      app.add_subcommand("live", "Play through a module between JACK MIDI ports until Ctrl-C");
  command->add_option("MODULE", options->module, "Module library: a path or a bare name")
      ->required();
  command
      ->add_option("--name", options->clientName, "JACK client name (default: the module's name)")
      ->type_name("CLIENT");
  command
      ->add_option("--set", options->sets,
                   "Set an input pin: PIN=VALUE (a number or a choice name)")
      ->type_name("PIN=VALUE")
      ->allow_extra_args(false);
  command
      ->add_option("--in", options->ins,
                   "Connect output ports to the module's first MIDI input, or with PIN=PORT to "
                   "the MIDI input PIN: a port name or a regular expression; ports that appear "
                   "later are connected too")
      ->type_name("[PIN=]PORT")
      ->allow_extra_args(false);
  command
      ->add_option("--out", options->outs,
                   "Connect a module output to input ports: PIN=PORT, PORT a port name or a "
                   "regular expression")
      ->type_name("PIN=PORT")
      ->allow_extra_args(false);
  command
      ->add_flag("--monitor", options->monitor,
                 "Print every message in and out as a text event list on standard output")
      ->check(flagValue());
  command
      ->add_flag("--stats", options->stats,
                 "At exit, print process-callback times, xruns and drops on standard error")
      ->check(flagValue());
  // The module is resolved only when the command runs, through the resolveModule function passed
  // in.
  return {command, [options] { return live::commandLive(*options, resolveModule); }};
}

Command addPortsCommand(CLI::App& app) {
  // ports takes no options or arguments.
  CLI::App* command = app.add_subcommand("ports", "List the MIDI ports of the running JACK server");
  return {command, [] { return live::commandPorts(); }};
}

}  // namespace kvhost

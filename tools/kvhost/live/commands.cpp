#include <CLI/CLI.hpp>

#include "live.h"

namespace kvhost::live {

Commands addCommands(CLI::App& app, LiveOptions& options) {
  Commands commands;
  commands.live =
      app.add_subcommand("live", "Play through a module between JACK MIDI ports until Ctrl-C");
  CLI::App& live = *commands.live;
  live.add_option("MODULE", options.module, "Module library: a path or a bare name")->required();
  live.add_option("--name", options.clientName, "JACK client name (default: the module's name)");
  live.add_option("--set", options.sets, "Set an input pin: PIN=VALUE (a number or a choice name)")
      ->allow_extra_args(false);
  live.add_option("--in", options.ins,
                  "Connect output ports to the module's MIDI input: a port name or a regular "
                  "expression; ports that appear later are connected too")
      ->allow_extra_args(false);
  live.add_option("--out", options.outs,
                  "Connect a module output to input ports: PIN=PORT, PORT a port name or a "
                  "regular expression")
      ->allow_extra_args(false);
  live.add_flag("--monitor", options.monitor,
                "Print every message in and out as a text event list on standard output");
  live.add_flag("--stats", options.stats,
                "At exit, print process-callback times, xruns and drops on standard error");
  commands.ports = app.add_subcommand("ports", "List the MIDI ports of the running JACK server");
  return commands;
}

}  // namespace kvhost::live

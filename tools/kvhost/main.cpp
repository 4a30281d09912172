// kvhost: shows, runs and validates module libraries from the command line.
//
//   kvhost info MODULE
//   kvhost run MODULE [INPUT] [--set PIN=VALUE]... [--pins N] [--only PIN]
//              [-o OUT.mid] [--svg ROLL.svg] [--sample-rate HZ]
//   kvhost validate MODULE... [--only PATTERN] [--json] [--timeout S] [--trace]
//   kvhost validate --list
//   kvhost live MODULE [--name CLIENT] [--set PIN=VALUE]... [--in PORT]...
//               [--out PIN=PORT]... [--monitor] [--stats]
//   kvhost ports
//   kvhost --version
//
// Bad input (a missing file, a library that is not one, a malformed MIDI
// file or event list, an unknown pin or value, an unknown option) ends the
// run with one line on standard error naming the problem and the value,
// exit status 2, and no file written.
//
// This file only wires the command line: each command is a file of its own
// (command.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bad_input.h"
#include "check_runner.h"
#include "command.h"
#include "command_line.h"
#include "kv_version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  // The child side of `validate`: one check in a process of its own.
  if (argc >= 5 && std::strcmp(argv[1], "--run-check") == 0)
    return kvhost::validate::runCheckChild(argv[2], argv[3], argv[4],
                                           argc > 5 && std::strcmp(argv[5], "--trace") == 0);

  CLI::App app{"kvhost: show, run and validate module libraries"};
  app.failure_message(kvhost::failureMessage);
  app.set_version_flag("--version", "kvhost " KV_VERSION);
  app.require_subcommand(1);
  const std::vector<kvhost::Command> commands = {
      kvhost::addInfoCommand(app), kvhost::addRunCommand(app),   kvhost::addValidateCommand(app),
      kvhost::addLiveCommand(app), kvhost::addPortsCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    app.exit(e);  // one line, through failureMessage
    return 2;
  }

  try {
    for (const kvhost::Command& command : commands)
      if (command.app->parsed()) return command.run();
    return 2;
  } catch (const kvhost::BadInput& e) {
    std::fprintf(stderr, "kvhost: %s\n", kvhost::oneLine(e.what()).c_str());
    return e.exitStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvhost: %s\n", kvhost::oneLine(e.what()).c_str());
    return 1;
  }
}

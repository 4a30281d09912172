// `kvhost live` and `kvhost ports`: a module between real MIDI ports, through
// a JACK client, and a list of the MIDI ports the running JACK server offers.
//
//   kvhost live MODULE [--name CLIENT] [--set PIN=VALUE]... [--in PORT]...
//               [--out PIN=PORT]... [--monitor] [--stats]
//   kvhost ports
//
// Builds without JACK (the 32-bit and Windows flavours) accept the same
// commands and answer that live playing is not available there (exit 2).
#pragma once

#include <string>
#include <vector>

namespace kvhost::live {

struct LiveOptions {
  std::string module;
  std::string clientName;         // empty: the module's name
  std::vector<std::string> sets;  // PIN=VALUE
  std::vector<std::string> ins;   // port name or regular expression
  std::vector<std::string> outs;  // PIN=PORT
  bool monitor = false;
  bool stats = false;
};

// Runs `kvhost live`; `resolveModule` turns MODULE into a library path.
// Returns the exit status: 0 after SIGINT, SIGTERM, SIGHUP or SIGQUIT, 1 when
// the server went away; a stop that the server (or a blocked standard
// output) holds up for longer than stop_signals.h allows ends the process
// with 1. Throws BadInput (bad_input.h) for bad input or no server (status 2)
// and when the JACK client cannot start (status 1).
int commandLive(const LiveOptions& options, std::string (*resolveModule)(const std::string&));
int commandPorts();

}  // namespace kvhost::live

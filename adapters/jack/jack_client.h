// Talking to JACK, for every program that does: opening a
// client without ever starting a server, with one line saying what went
// wrong when JACK refuses, and a port's aliases (a hardware port's readable
// name).
#pragma once

#include <jack/jack.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kvjack {

// What JACK refused or could not do, in one line. `startFailed` marks the
// failure no user input explains: the server would not start the client it
// had just opened.
struct JackError : std::runtime_error {
  explicit JackError(const std::string& what, bool failedToStart = false)
      : std::runtime_error(what), startFailed(failedToStart) {}
  bool startFailed;
};

// The longest client name JACK takes.
size_t longestClientName();

// A client named `name` (or as near as JACK allows) of the running server.
// JACK's own messages are silenced; when JACK refuses, throws JackError with
// one line saying why: a name longer than JACK takes (`nameOption` tells the
// user where to give another, "" when they cannot), no server running, or
// what else the status JACK answered means.
jack_client_t* openClient(const std::string& name, const std::string& nameOption = "");

// The aliases of `port`, none for null.
std::vector<std::string> aliasesOf(jack_port_t* port);

}  // namespace kvjack

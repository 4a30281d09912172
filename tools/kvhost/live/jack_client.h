// What `kvhost live` and `kvhost ports` share of talking to JACK: opening a
// client without ever starting a server, with one line saying what went
// wrong when JACK refuses, and a port's aliases (a hardware port's readable
// name).
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace kvhost::live {

// The longest client name JACK takes.
size_t longestClientName();

// A client named `name` (or as near as JACK allows) of the running server.
// JACK's own messages are silenced; when JACK refuses, throws BadInput with
// one line saying why: a name longer than JACK takes (`nameOption` tells the
// user where to give another, "" when they cannot), no server running, or
// what else the status JACK answered means.
jack_client_t* openClient(const std::string& name, const std::string& nameOption = "");

// The aliases of `port`, none for null.
std::vector<std::string> aliasesOf(jack_port_t* port);

}  // namespace kvhost::live

// What `kvhost live` and `kvhost ports` share of talking to JACK: opening a
// client without ever starting a server, the one-line error when there is
// none, and a port's aliases (a hardware port's readable name).
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace kvhost::live {

// A client named `name` (or as near as JACK allows) of the running server;
// null when there is none. JACK's own messages are silenced: kvhost says in
// one line what went wrong.
jack_client_t* openClient(const std::string& name, jack_status_t& status);

// "no JACK server is running (server 'NAME'): start jackd, or run kvhost under pw-jack"
std::string noServer();

// The aliases of `port`, none for null.
std::vector<std::string> aliasesOf(jack_port_t* port);

}  // namespace kvhost::live

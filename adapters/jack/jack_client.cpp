/*
 * Opens JACK clients so that every refusal comes back as a one-line JackError. openClient silences
 * JACK's error and info output, then checks the name against longestClientName before asking JACK.
 * It then turns a refused open's status bits into a sentence through refusal, which answers
 * noServer when no server replied. aliasesOf reads up to two aliases of a port into zeroed buffers
 * sized from jack_port_name_size.
 */
#include "jack_client.h"

#include <cstdio>
#include <cstdlib>

#include "message_text.h"

namespace kvjack {

using kvhost::excerpt;
namespace {

// JACK's own messages ("cannot connect to server socket" ...) would make the
// one-line errors several lines.
extern "C" void quiet(const char*) {}

std::string noServer() {
  // The server is named only when JACK_DEFAULT_SERVER is set and not empty, so the usual case
  // stays a plain "no JACK server is running".
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  return std::string("no JACK server is running") +
         (server != nullptr && *server != '\0' ? std::string(" (server '") + server + "')" : "") +
         ": start jackd, or run kvhost under pw-jack";
}

// What a refused jack_client_open's status says, most telling bit first.
std::string refusal(jack_status_t status, const std::string& name) {
  // The bits are tested in a fixed order, so when several are set the first one tested here picks
  // the message; a server that never answered outranks everything else.
  if ((status & JackServerFailed) != 0) return noServer();
  if ((status & JackVersionError) != 0)
    return "the JACK server speaks another protocol version than this JACK library: run the "
           "server and kvhost from the same JACK installation";
  if ((status & JackShmFailure) != 0)
    return "cannot reach the JACK server's shared memory (is it running as another user?)";
  if ((status & JackInvalidOption) != 0) return "JACK refused the client's options";
  if ((status & JackNameNotUnique) != 0)
    return "the JACK client name '" + name + "' is taken by another client";
  if ((status & JackInitFailure) != 0) return "JACK could not set the client '" + name + "' up";
  if ((status & JackServerError) != 0)
    return "the JACK server did not take the client '" + name +
           "' (no answer, or a refusal: is it stopped or overloaded?)";
  // No tested bit was set: the raw status is shown in hex, and 16 bytes hold "0x", the eight hex
  // digits of any 32-bit status and the closing NUL.
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(status));
  return std::string("JACK refused the client '") + name + "' (status " + code + ")";
}

}  // namespace

size_t longestClientName() {
  // jack_client_name_size() counts the closing NUL, and JACK 2 refuses a
  // name one character shorter than that count allows (it answers 65 and
  // takes 63 characters); two below it is what every server takes.
  const int size = jack_client_name_size();
  // A size of 2 or less gives 0, which makes openClient refuse every non-empty name; 65 gives 63.
  return size > 2 ? static_cast<size_t>(size - 2) : 0;
}

jack_client_t* openClient(const std::string& name, const std::string& nameOption) {
  // Installed before the length check and the open, so nothing JACK prints during jack_client_open
  // reaches the terminal.
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  // Checked before JACK is asked, so an overlong name gets both lengths in its message, with the
  // name shortened by excerpt, instead of a status bit.
  if (name.size() > longestClientName())
    throw JackError("the JACK client name '" + excerpt(name) + "' is " +
                    std::to_string(name.size()) + " characters long; JACK takes at most " +
                    std::to_string(longestClientName()) +
                    (nameOption.empty() ? "" : " (" + nameOption + " gives another)"));
  jack_status_t status{};
  // JackNoStartServer makes a missing server a refusal (JackServerFailed) instead of a reason to
  // launch one.
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client == nullptr) throw JackError(refusal(status, name));
  return client;
}

std::vector<std::string> aliasesOf(jack_port_t* port) {
  std::vector<std::string> out;
  if (port == nullptr) return out;
  const auto size = static_cast<size_t>(jack_port_name_size());
  // One byte past jack_port_name_size and all zero, so each alias stays NUL-terminated and an
  // alias JACK leaves unwritten reads as empty.
  std::vector<char> first(size + 1, '\0'), second(size + 1, '\0');
  char* const aliases[2] = {first.data(), second.data()};
  const int count = jack_port_get_aliases(port, aliases);
  // The count is capped at 2, the number of buffers handed over, and empty aliases are skipped.
  for (int i = 0; i < count && i < 2; ++i)
    if (aliases[i][0] != '\0') out.emplace_back(aliases[i]);
  return out;
}

}  // namespace kvjack

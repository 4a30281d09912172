// `kvhost ports`: the MIDI ports of the running JACK server, one a line:
// name, direction, and for a hardware port its aliases.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bad_input.h"
#include "jack_client.h"
#include "live.h"

namespace kvhost::live {

int commandPorts() {
  jack_client_t* client = nullptr;
  try {
    // JACK errors are rethrown as BadInput, carrying 1 when the server failed to start and 2
    // otherwise.
    client = kvjack::openClient("kvhost-ports");
  } catch (const kvjack::JackError& e) {
    throw BadInput(e.what(), e.startFailed ? 1 : 2);
  }
  // No name pattern and no flags: every port of the MIDI type. The list may be null, which the
  // loop and the jack_free both allow for.
  const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
    jack_port_t* port = jack_port_by_name(client, names[i]);
    // A port gone between listing and lookup is skipped.
    if (port == nullptr) continue;
    const int flags = jack_port_flags(port);
    std::vector<std::string> row = {names[i], (flags & JackPortIsOutput) != 0 ? "output" : "input",
                                    ""};
    if ((flags & JackPortIsPhysical) != 0)
      for (const std::string& alias : kvjack::aliasesOf(port))
        row[2] += (row[2].empty() ? "" : ", ") + alias;
    rows.push_back(row);
  }
  if (names != nullptr) jack_free(names);
  // Closed before printing; rows hold their own copies of the strings.
  jack_client_close(client);

  std::printf(
      "# MIDI ports: name, direction (output: a source for --in; input: a destination "
      "for --out), hardware alias\n");
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row[0].size());
  for (const auto& row : rows) {
    // Names are padded to the longest name plus two spaces.
    std::string line = row[0] + std::string(width - row[0].size() + 2, ' ') + row[1];
    // "input" is one letter shorter than "output", so one extra space lines up the alias column.
    if (!row[2].empty()) line += std::string(row[1] == "input" ? 3 : 2, ' ') + row[2];
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace kvhost::live

// What `kvhost run` gives for an event list, as the LV2 tests compare it
// with a host's output: per output pin name, "frame message" lines in frame
// order (a stable sort keeps the send order of messages on one frame), at
// 48,000 samples a second; or every message in that order with the output
// it left through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "event_list.h"
#include "midi.h"
#include "process.h"

namespace kvlv2test {

using PerPin = std::map<std::string, std::vector<std::string>>;

// One message `kvhost run` sent: its frame, the number of the output it left
// through (1 for the first output pin), the pin's name and the message.
struct Sent {
  int64_t frame;
  int32_t output;
  std::string pin;
  MidiMessage message;
};

inline std::vector<Sent> kvhostRunInOrder(const std::string& kvhost, const std::string& module,
                                          const std::vector<std::string>& sets,
                                          const std::string& list) {
  std::vector<std::string> args = {"run", module, "-", "--sample-rate", "48000"};
  for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
  const kvhost::ProcessResult result = kvhost::runProcess(kvhost, args, list, 120);
  EXPECT_TRUE(result.exitedWith(0)) << result.describe() << result.err;
  std::vector<Sent> sent;
  size_t at = 0;
  while (at < result.out.size()) {
    const size_t end = result.out.find('\n', at);
    const std::string text = result.out.substr(at, end - at);
    at = end == std::string::npos ? result.out.size() : end + 1;
    if (text.empty() || text[0] == '#') continue;
    const size_t open = text.find('"'), close = text.rfind('"');
    std::vector<kvhost::midi::TimedMessage> messages;
    std::string error;
    if (!kvhost::parseEventList("0 " + text.substr(close + 2) + "\n", messages, error) ||
        messages.size() != 1) {
      ADD_FAILURE() << "kvhost run printed '" << text << "': " << error;
      continue;
    }
    sent.push_back({std::stoll(text), std::stoi(text.substr(text.find(' ') + 1)),
                    text.substr(open + 1, close - open - 1), messages[0].message});
  }
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Sent& a, const Sent& b) { return a.frame < b.frame; });
  return sent;
}

// The same per output pin name, as "frame message" lines.
inline PerPin kvhostRunPerPin(const std::string& kvhost, const std::string& module,
                              const std::vector<std::string>& sets, const std::string& list) {
  PerPin out;
  for (const Sent& sent : kvhostRunInOrder(kvhost, module, sets, list))
    out[sent.pin].push_back(std::to_string(sent.frame) + " " + kvhost::formatMessage(sent.message));
  return out;
}

}  // namespace kvlv2test

// The LV2 bundle in jalv, a real LV2 host, on a private jackd (dummy
// backend): rv_Keyrange's ports appear as jalv makes them, and a phrase
// played into it leaves each zone at the frames `kvhost run` gives.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "event_list.h"
#include "jack_fixture.h"
#include "kvhost_run_lines.h"
#include "lv2_ports.h"
#include "process.h"

namespace {

using livetest::Child;
using livetest::JackServer;
using livetest::Player;
using livetest::Recorder;

// The kvhost executable whose `run` output is the reference, with its path set at build time.
const std::string kKvhost = KVHOST_EXE;

using kvlv2test::PerPin;

// The expected lines per output pin name from `kvhost run` of rv_Keyrange with no --set, so its
// default zones apply.
PerPin runOffline(const std::string& list) {
  return kvlv2test::kvhostRunPerPin(kKvhost, "rv_Keyrange", {}, list);
}

TEST(Jalv, PlaysAPhraseThroughRvKeyrange) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  // Naming the jalv client kvjalv makes its ports "kvjalv:<symbol>", which the wait and connects
  // below use.
  Child jalv(JALV_EXE, {"-n", "kvjalv", kvlv2::pluginUri("rv_Keyrange")});
  Player player("kvtest_play");
  const std::vector<std::string> zones = {"zone_1", "zone_2", "zone_3", "zone_4", "zone_5"};
  Recorder recorder("kvtest_rec", zones);
  // The wait ends once zone_5 exists, for up to 20 seconds; if it never does, jalv's stderr is
  // shown.
  ASSERT_TRUE(livetest::waitFor(
      [&] { return jack_port_by_name(player.client(), "kvjalv:zone_5") != nullptr; },
      std::chrono::seconds(20)))
      << "jalv made no ports: " << jalv.err();
  ASSERT_TRUE(livetest::connect(player.client(), player.port(), "kvjalv:midi_in"));
  for (size_t z = 0; z < zones.size(); ++z)
    ASSERT_TRUE(livetest::connect(player.client(), "kvjalv:" + zones[z], recorder.port(z)));
  player.waitCycles(8);  // the connections are in the graph

  const std::string phrase =
      "0 note-on C1\n0 note-on C3 channel 2\n10 note-on C4\n63 note-on E4\n64 note-on C6\n"
      "100 note-off C1\n130 note-off C3 channel 2\n200 note-off C4\n200 note-off E4\n"
      "300 note-off C6\n";
  const PerPin expected = runOffline(phrase);
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  ASSERT_TRUE(kvhost::parseEventList(phrase, messages, error)) << error;
  // play returns the frame the phrase starts at; recorded frames minus it become phrase-relative
  // like kvhost's, and the int32_t cast keeps an earlier frame negative rather than wrapping.
  const uint32_t base = player.play(messages);
  ASSERT_TRUE(recorder.waitCount(messages.size())) << "got " << recorder.count();
  // Extra cycles let any message beyond the awaited count arrive, so a surplus fails the
  // comparison.
  player.waitCycles(16);

  PerPin got;
  // Recorder port z carries zone_{z+1}, stored under "Zone z+1" as kvhost run names that pin.
  for (const auto& r : recorder.since(0))
    got["Zone " + std::to_string(r.port + 1)].push_back(
        std::to_string(static_cast<int32_t>(r.frame - base)) + " " +
        kvhost::formatMessage(r.message));
  EXPECT_EQ(got, expected);

  // SIGINT asks jalv to end; wait gives -1 when it did not.
  jalv.signal(SIGINT);
  EXPECT_NE(jalv.wait(), -1) << "jalv did not end";
}

}  // namespace

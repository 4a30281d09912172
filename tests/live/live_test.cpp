// `kvhost live` through a real JACK server: each test starts its own jackd
// (dummy backend), runs the built kvhost as a user does, plays event lists
// into it from a JACK client of ours and records what reaches the ports.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "event_list.h"
#include "jack_fixture.h"
#include "message_text.h"
#include "midi.h"
#include "process.h"

namespace {

using livetest::Child;
using livetest::JackServer;
using livetest::Player;
using livetest::Recorder;

const std::string kKvhost = KVHOST_EXE;
const std::string kReady = "is playing as JACK client";

// Messages per pin position, each "frame message", in the order they left.
using PerPin = std::map<int32_t, std::vector<std::string>>;

std::vector<kvhost::midi::TimedMessage> parse(const std::string& list) {
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  EXPECT_TRUE(kvhost::parseEventList(list, messages, error)) << error;
  return messages;
}

// What `kvhost run` gives for the list, per pin, in frame order (a stable
// sort keeps the send order of messages for the same frame).
PerPin runOffline(const std::string& module, const std::vector<std::string>& sets,
                  const std::string& list) {
  std::vector<std::string> args = {"run", module, "-", "--sample-rate", "48000"};
  for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
  const kvhost::ProcessResult result = kvhost::runProcess(kKvhost, args, list, 300);
  EXPECT_TRUE(result.exitedWith(0)) << result.describe() << result.err;
  std::map<int32_t, std::vector<std::pair<int32_t, std::string>>> byPin;
  for (const std::string& line : livetest::nonEmptyLines(result.out)) {
    if (line[0] == '#') continue;
    int32_t timestamp = 0, pin = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "%d %d", &timestamp, &pin), 2) << line;
    const size_t quote = line.rfind('"');
    byPin[pin].emplace_back(timestamp, line.substr(quote + 2));
  }
  PerPin out;
  for (auto& [pin, messages] : byPin) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [timestamp, text] : messages)
      out[pin].push_back(std::to_string(timestamp) + " " + text);
  }
  return out;
}

size_t total(const PerPin& perPin) {
  size_t n = 0;
  for (const auto& [pin, lines] : perPin) n += lines.size();
  return n;
}

// kvhost live with a player on its input and a recorder on every named
// output (output i is table position i + 1 in these modules).
class Session {
 public:
  Session(JackServer& server, const std::string& module, std::vector<std::string> outputs,
          std::vector<std::string> options = {})
      : module_(module), outputs_(std::move(outputs)) {
    EXPECT_TRUE(server.ready()) << "jackd did not start";
    std::vector<std::string> args = {"live", module};
    args.insert(args.end(), options.begin(), options.end());
    kvhost = std::make_unique<Child>(kKvhost, args);
    started = kvhost->waitForError(kReady);
    EXPECT_TRUE(started) << kvhost->err();
    if (!started) return;
    player = std::make_unique<Player>("kvtest_play");
    std::vector<std::string> ports;
    for (size_t i = 0; i < outputs_.size(); ++i) ports.push_back("out" + std::to_string(i + 1));
    recorder = std::make_unique<Recorder>("kvtest_rec", ports);
    EXPECT_TRUE(livetest::connect(player->client(), player->port(), module + ":MIDI In"));
    for (size_t i = 0; i < outputs_.size(); ++i)
      EXPECT_TRUE(
          livetest::connect(player->client(), module + ":" + outputs_[i], recorder->port(i)));
    player->waitCycles(8);  // the connections are in the graph
  }

  // Plays the list and returns what arrived, frames relative to the list's 0.
  PerPin play(const std::string& list, size_t expected) {
    const size_t first = recorder->count();
    const uint32_t base = player->play(parse(list));
    EXPECT_TRUE(recorder->waitCount(first + expected))
        << "got " << recorder->count() - first << " of " << expected;
    player->waitCycles(16);  // anything beyond what was expected shows too
    return perPin(recorder->since(first), base);
  }

  PerPin perPin(const std::vector<livetest::Received>& received, uint32_t base) const {
    PerPin out;
    for (const auto& r : received)
      out[static_cast<int32_t>(r.port + 1)].push_back(
          std::to_string(static_cast<int32_t>(r.frame - base)) + " " +
          kvhost::formatMessage(r.message));
    return out;
  }

  int stop() {
    kvhost->signal(SIGINT);
    return kvhost->wait();
  }

  bool started = false;
  std::unique_ptr<Child> kvhost;
  std::unique_ptr<Player> player;
  std::unique_ptr<Recorder> recorder;

 private:
  std::string module_;
  std::vector<std::string> outputs_;
};

std::vector<std::string> names(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Re-triggers that cross a cycle boundary (at 64 and 256), messages closer
// together than the 5-frame re-trigger delay, and messages the module drops.
const char* const kSoloPhrase = R"(
0 note-on C4 velocity 90
1 control-change 7 value 100
60 note-on E4 velocity 80
62 note-on G4 velocity 70
63 note-on A4 velocity 60
64 note-off A4
66 note-off G4
127 note-on B4 velocity 50 channel 2
128 note-off B4 channel 2
250 note-on C5 velocity 40
252 note-on D5 velocity 41
253 note-off D5
254 note-off C5
255 note-on C2
256 note-off C2
300 note-off E4
301 note-off C4
400 note-on 0
401 note-off 0
)";

const char* const kZonePhrase = R"(
0 note-on 35 channel 2
0 note-on 36 channel 2
1 note-on 47
2 note-on 48 velocity 1
63 note-on 59
63 note-on 60 channel 16
64 note-on 71
64 note-on 72
65 control-change 1 value 64
66 pitch-bend 100
255 note-off 35 channel 2
256 note-off 36 channel 2
257 note-off 47
300 note-on 127
301 note-off 127
)";

const char* const kChannelPhrase = R"(
0 program-change 33 channel 2
0 control-change 7 value 100
0 note-on E5 channel 10
1 pitch-bend -8192 channel 3
2 channel-pressure 90 channel 16
63 poly-pressure C4 value 20 channel 5
64 note-off E5 channel 10
100 raw 0xF8
255 note-on C3 channel 2
256 note-off C3 channel 2
)";

struct Case {
  const char* name;
  const char* module;
  std::vector<std::string> outputs;
  std::vector<std::string> sets;
  const char* phrase;
  int period;
};

class LiveEqualsRun : public ::testing::TestWithParam<Case> {};

// Frame for frame what `kvhost run` gives; with --monitor, the monitor's
// input lines replayed through `kvhost run` give its output lines.
TEST_P(LiveEqualsRun, FrameForFrame) {
  const Case& c = GetParam();
  const PerPin expected = runOffline(c.module, c.sets, c.phrase);
  ASSERT_GT(total(expected), 0u);

  JackServer server(c.period);
  std::vector<std::string> options = {"--monitor"};
  for (const std::string& set : c.sets) options.insert(options.end(), {"--set", set});
  Session session(server, c.module, c.outputs, options);
  ASSERT_TRUE(session.started);
  EXPECT_EQ(session.play(c.phrase, total(expected)), expected);
  // The monitor as it stands before the note-offs of the stop.
  const size_t lines = parse(c.phrase).size() + total(expected);
  EXPECT_TRUE(livetest::waitFor(
      [&] { return livetest::nonEmptyLines(session.kvhost->out()).size() >= lines; }));
  const std::string monitor = session.kvhost->out();
  EXPECT_EQ(session.stop(), 0) << session.kvhost->err();
  EXPECT_EQ(session.kvhost->err().find("dropped"), std::string::npos) << session.kvhost->err();

  std::string inputs;
  std::vector<std::string> outputs;
  for (const std::string& line : livetest::nonEmptyLines(monitor)) {
    ASSERT_NE(line[0], '#') << line;
    if (line.find("\"MIDI In\"") != std::string::npos)
      inputs += line + "\n";
    else
      outputs.push_back(line);
  }
  PerPin monitored;
  for (const std::string& line : outputs) {
    int32_t timestamp = 0, pin = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &timestamp, &pin), 2) << line;
    monitored[pin].push_back(std::to_string(timestamp) + " " + line.substr(line.rfind('"') + 2));
  }
  EXPECT_EQ(monitored, runOffline(c.module, c.sets, inputs));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LiveEqualsRun,
    ::testing::Values(
        Case{"SolonoteHighest64", "rv_Solonote", {"MIDI Out"}, {}, kSoloPhrase, 64},
        Case{"SolonoteLowest256", "rv_Solonote", {"MIDI Out"}, {"Mode=Lowest"}, kSoloPhrase, 256},
        Case{"KeyrangeDefaults64", "rv_Keyrange", names("Zone ", 5), {}, kZonePhrase, 64},
        Case{"KeyrangeMovedBounds256",
             "rv_Keyrange",
             names("Zone ", 5),
             {"A=-1", "B=48", "C=48", "D=128"},
             kZonePhrase,
             256},
        Case{"SixteenwayForce64", "rv_Sixteenway", names("Channel ", 16), {}, kChannelPhrase, 64},
        Case{"SixteenwayKeep256",
             "rv_Sixteenway",
             names("Channel ", 16),
             {"Mode=Keep"},
             kChannelPhrase,
             256}),
    [](const auto& param) { return std::string(param.param.name); });

// Settings on standard input take effect from the next cycle, for the notes
// pressed from then on; keys held across the change are released where they
// sounded. Each bad line gets one line on standard error and changes nothing.
TEST(LiveSettings, ChangedOnStandardInput) {
  JackServer server(64);
  Session session(server, "rv_Keyrange", names("Zone ", 5));
  ASSERT_TRUE(session.started);
  const PerPin before = runOffline("rv_Keyrange", {}, kZonePhrase);
  EXPECT_EQ(session.play(kZonePhrase, total(before)), before);

  // "7" is B by its description index.
  session.kvhost->write(
      "set A=40\n\nset Q=1\nset A=abc\nset Mode\n  set \t\nset B=45\nset 7=50\n# done\nbogus\n");
  ASSERT_TRUE(session.kvhost->waitForError("'bogus' is not a command"));
  const std::vector<std::string> errors = livetest::nonEmptyLines(session.kvhost->err());
  // The ready line, then one line per bad command and nothing else.
  ASSERT_EQ(errors.size(), 6u) << session.kvhost->err();
  EXPECT_NE(errors[1].find("set Q=1: unknown pin 'Q'"), std::string::npos);
  EXPECT_NE(errors[2].find("set A=abc: 'abc' is not a number"), std::string::npos);
  EXPECT_NE(errors[3].find("set 'Mode' is not PIN=VALUE"), std::string::npos);
  EXPECT_EQ(errors[4], "kvhost: set needs PIN=VALUE: a setting's name or index, '=', its value");
  session.player->waitCycles(4);
  // The keys the phrase left held (C3, B3, C4 on channel 16, B4, C5) are
  // released where they sounded, by note-off and by velocity-0 note-on; D2,
  // pressed now, goes by the new bounds (Zone 2 before, Zone 1 now).
  const PerPin after = {
      {1, {"2 note-on D2 velocity 100 channel 1", "3 note-off D2 velocity 0 channel 1"}},
      {3, {"0 note-off C3 velocity 0 channel 1", "1 note-on B3 velocity 0 channel 1"}},
      {4, {"4 note-off C4 velocity 0 channel 16", "4 note-off B4 velocity 0 channel 1"}},
      {5, {"4 note-off C5 velocity 0 channel 1"}},
  };
  EXPECT_EQ(session.play("0 note-off C3\n1 note-on B3 velocity 0\n2 note-on D2\n3 note-off D2\n"
                         "4 note-off C4 channel 16\n4 note-off B4\n4 note-off C5\n",
                         total(after)),
            after);
  EXPECT_EQ(session.stop(), 0);
}

// On SIGINT every note left sounding on a port gets its note-off there, and
// nothing else follows; notes released by a note-off or a velocity-0
// note-on get none.
struct Sounding {
  const char* name;
  const char* module;
  std::vector<std::string> outputs;
  const char* phrase;
  std::vector<std::string> noteOffs;  // "pin message", in any order
};

class LiveStop : public ::testing::TestWithParam<Sounding> {};

TEST_P(LiveStop, SendsNoteOffsForSoundingNotes) {
  const Sounding& c = GetParam();
  const PerPin played = runOffline(c.module, {}, c.phrase);
  JackServer server(64);
  Session session(server, c.module, c.outputs);
  ASSERT_TRUE(session.started);
  EXPECT_EQ(session.play(c.phrase, total(played)), played);
  const size_t first = session.recorder->count();
  session.kvhost->signal(SIGINT);
  EXPECT_EQ(session.kvhost->wait(), 0) << session.kvhost->err();
  session.recorder->waitCount(first + c.noteOffs.size());
  session.player->waitCycles(16);
  std::vector<std::string> got;
  for (const auto& r : session.recorder->since(first))
    got.push_back(std::to_string(r.port + 1) + " " + kvhost::formatMessage(r.message));
  std::vector<std::string> want = c.noteOffs;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LiveStop,
    ::testing::Values(
        Sounding{"Solonote",
                 "rv_Solonote",
                 {"MIDI Out"},
                 "0 note-on C4\n10 note-on E4 channel 3\n",
                 // C4 was ended on its own channel when E4 took over; only
                 // E4 is left sounding.
                 {"1 note-off E4 velocity 0 channel 3"}},
        Sounding{"Keyrange",
                 "rv_Keyrange",
                 names("Zone ", 5),
                 "0 note-on C2 channel 2\n0 note-on C4\n1 note-on E4\n2 note-on E4 velocity 0\n"
                 "3 note-on G5 channel 3\n70 note-off G5 channel 3\n71 note-on C4 channel 9\n",
                 {"2 note-off C2 velocity 0 channel 2", "4 note-off C4 velocity 0 channel 1",
                  "4 note-off C4 velocity 0 channel 9"}},
        Sounding{"SixteenwayForce",
                 "rv_Sixteenway",
                 names("Channel ", 16),
                 "0 note-on C3 channel 5\n0 note-on D3 channel 2\n5 note-on D3 velocity 0 channel "
                 "2\n",
                 {"5 note-off C3 velocity 0 channel 1"}}),
    [](const auto& param) { return std::string(param.param.name); });

// An All Notes Off on the input ends every note left sounding on every port,
// before what the module makes of the controller (rv_Keyrange passes it to
// every zone, rv_Sixteenway to its channel's output, rv_Solonote drops it);
// at the stop that follows nothing is left to end.
TEST(LivePanic, AllNotesOffEndsEveryNoteOnEveryPort) {
  struct PanicCase {
    const char* module;
    std::vector<std::string> outputs;
    PerPin expected;
  };
  const std::string phrase =
      "0 note-on C2 channel 2\n0 note-on C4\n1 note-on C4 channel 9\n100 control-change 123\n";
  const std::string panic = "100 control-change 123 value 0 channel 1";
  const std::vector<PanicCase> cases = {
      {"rv_Keyrange",
       names("Zone ", 5),
       {{1, {panic}},
        {2, {"0 note-on C2 velocity 100 channel 2", "100 note-off C2 velocity 0 channel 2", panic}},
        {3, {panic}},
        {4,
         {"0 note-on C4 velocity 100 channel 1", "1 note-on C4 velocity 100 channel 9",
          "100 note-off C4 velocity 0 channel 1", "100 note-off C4 velocity 0 channel 9", panic}},
        {5, {panic}}}},
      {"rv_Sixteenway",
       names("Channel ", 16),
       {{1, {"0 note-on C4 velocity 100 channel 1", "100 note-off C4 velocity 0 channel 1", panic}},
        {2, {"0 note-on C2 velocity 100 channel 1", "100 note-off C2 velocity 0 channel 1"}},
        {9, {"1 note-on C4 velocity 100 channel 1", "100 note-off C4 velocity 0 channel 1"}}}},
      {"rv_Solonote",
       {"MIDI Out"},
       {{1,
         {"5 note-on C2 velocity 100 channel 2", "5 note-off C2 velocity 0 channel 2",
          "5 note-on C4 velocity 100 channel 1", "100 note-off C4 velocity 0 channel 1"}}}},
  };
  for (const PanicCase& c : cases) {
    SCOPED_TRACE(c.module);
    JackServer server(64);
    Session session(server, c.module, c.outputs);
    ASSERT_TRUE(session.started);
    EXPECT_EQ(session.play(phrase, total(c.expected)), c.expected);
    const size_t before = session.recorder->count();
    EXPECT_EQ(session.stop(), 0);
    session.player->waitCycles(16);
    EXPECT_EQ(session.recorder->count(), before);
  }
}

// --in and --out by full name and by regular expression, and a port that
// appears only after kvhost started.
TEST(LivePorts, PatternsConnectNowAndLater) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  Player player("kvtest_play");
  Recorder now("kvtest_rec", {"zone_two"});
  Child kvhost(kKvhost, {"live", "rv_Keyrange", "--name", "split", "--in", "kvtest_play:out",
                         "--out", "Zone 2=kvtest_rec:zone_t.o", "--out", "Zone 4=^late.*:in$"});
  ASSERT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  EXPECT_NE(
      kvhost.err().find(
          "kvhost: --out Zone 4 '^late.*:in$' matches no port yet; waiting for one that does"),
      std::string::npos)
      << kvhost.err();
  Recorder later("late_synth", {"in", "other"});
  jack_port_t* lateIn = jack_port_by_name(later.client(), "late_synth:in");
  jack_port_t* lateOther = jack_port_by_name(later.client(), "late_synth:other");
  EXPECT_TRUE(livetest::waitFor([&] { return jack_port_connected_to(lateIn, "split:Zone 4"); }))
      << kvhost.err();
  EXPECT_FALSE(jack_port_connected(lateOther));
  EXPECT_TRUE(livetest::waitFor([&] {
    return jack_port_connected_to(jack_port_by_name(player.client(), "kvtest_play:out"),
                                  "split:MIDI In");
  }));
  player.waitCycles(8);
  player.play(parse("0 note-on C2\n1 note-on C4\n"));
  EXPECT_TRUE(now.waitCount(1));
  EXPECT_TRUE(later.waitCount(1));
  player.waitCycles(16);
  ASSERT_EQ(now.since(0).size(), 1u);
  ASSERT_EQ(later.since(0).size(), 1u);
  EXPECT_EQ(kvhost::formatMessage(now.since(0)[0].message), "note-on C2 velocity 100 channel 1");
  EXPECT_EQ(kvhost::formatMessage(later.since(0)[0].message), "note-on C4 velocity 100 channel 1");
  kvhost.signal(SIGTERM);
  EXPECT_EQ(kvhost.wait(), 0);
}

// A module with two MIDI input pins: --in feeds the first, --in PIN=PORT the
// one named, and each source only that one, so every event is played once;
// the monitor names the pin it came in on.
TEST(LivePorts, EachSourceFeedsOneInputPin) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  Player keys("kvtest_keys");
  Player pads("kvtest_pads");
  Recorder recorder("kvtest_rec", {"in"});
  const std::string module = std::string(KV_TEST_MODULE_DIR) + "/kvtest_two_inputs.so";
  Child kvhost(kKvhost, {"live", module, "--name", "two", "--monitor", "--in", "kvtest_keys:out",
                         "--in", "Pads=kvtest_pads:out", "--out", "Out=kvtest_rec:in"});
  ASSERT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  EXPECT_TRUE(livetest::waitFor([&] {
    return jack_port_connected_to(jack_port_by_name(keys.client(), "kvtest_keys:out"),
                                  "two:Keys") &&
           jack_port_connected_to(jack_port_by_name(pads.client(), "kvtest_pads:out"), "two:Pads");
  })) << kvhost.err();
  EXPECT_FALSE(
      jack_port_connected_to(jack_port_by_name(keys.client(), "kvtest_keys:out"), "two:Pads"));
  EXPECT_FALSE(
      jack_port_connected_to(jack_port_by_name(pads.client(), "kvtest_pads:out"), "two:Keys"));
  keys.waitCycles(8);
  keys.play(parse("0 note-on C4\n"));
  pads.play(parse("0 note-on D4\n"));
  EXPECT_TRUE(recorder.waitCount(2));
  keys.waitCycles(16);
  EXPECT_EQ(recorder.since(0).size(), 2u);
  kvhost.signal(SIGINT);
  EXPECT_EQ(kvhost.wait(), 0);
  const std::string monitor = kvhost.out();
  EXPECT_NE(monitor.find(" 0 \"Keys\" note-on C4 velocity 100 channel 1"), std::string::npos)
      << monitor;
  EXPECT_NE(monitor.find(" 1 \"Pads\" note-on D4 velocity 100 channel 1"), std::string::npos)
      << monitor;
}

// `kvhost ports`: our ports with their direction, a hardware port's alias.
TEST(LivePorts, ListsMidiPorts) {
  JackServer server(256);
  ASSERT_TRUE(server.ready());
  Child kvhost(kKvhost, {"live", "rv_Keyrange"});
  ASSERT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  jack_status_t status{};
  jack_client_t* hardware = jack_client_open("kvtest_hw", JackNoStartServer, &status);
  ASSERT_NE(hardware, nullptr);
  jack_port_t* keyboard =
      jack_port_register(hardware, "capture", JACK_DEFAULT_MIDI_TYPE,
                         JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
  ASSERT_NE(keyboard, nullptr);
  jack_port_set_alias(keyboard, "usb:Test Keyboard");
  jack_activate(hardware);

  const kvhost::ProcessResult result = kvhost::runProcess(kKvhost, {"ports"}, {}, 120);
  jack_client_close(hardware);
  ASSERT_TRUE(result.exitedWith(0)) << result.describe() << result.err;
  std::map<std::string, std::string> rest;  // port name -> the rest of its line
  for (const std::string& line : livetest::nonEmptyLines(result.out)) {
    if (line[0] == '#') continue;
    const size_t gap = line.find("  ");
    rest[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
  }
  EXPECT_EQ(rest["rv_Keyrange:MIDI In"], "input");
  EXPECT_EQ(rest["rv_Keyrange:Zone 1"], "output");
  EXPECT_EQ(rest["rv_Keyrange:Zone 5"], "output");
  EXPECT_EQ(rest["kvtest_hw:capture"], "output  usb:Test Keyboard");
  EXPECT_EQ(rest.count("system:capture_1"), 0u);  // audio ports are not listed
  kvhost.signal(SIGINT);
  EXPECT_EQ(kvhost.wait(), 0);
}

// JACK changes its period while kvhost plays: frames stay exact after it.
TEST(LiveServer, PeriodChangedWhilePlaying) {
  JackServer server(64);
  Session session(server, "rv_Keyrange", names("Zone ", 5));
  ASSERT_TRUE(session.started);
  const PerPin expected = runOffline("rv_Keyrange", {}, kZonePhrase);
  EXPECT_EQ(session.play(kZonePhrase, total(expected)), expected);
  jack_client_t* client = session.player->client();
  ASSERT_EQ(jack_set_buffer_size(client, 256), 0);
  EXPECT_TRUE(livetest::waitFor([&] { return jack_get_buffer_size(client) == 256; }));
  session.player->waitCycles(8);
  EXPECT_EQ(session.play(kZonePhrase, total(expected)), expected);
  EXPECT_EQ(session.stop(), 0) << session.kvhost->err();
}

// The server killed under a running kvhost: one line, exit status 1.
TEST(LiveServer, KilledWhileRunning) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  Child kvhost(kKvhost, {"live", "rv_Solonote"});
  ASSERT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  server.kill(SIGKILL);
  EXPECT_EQ(kvhost.wait(), 1) << kvhost.err();
  const std::vector<std::string> errors = livetest::nonEmptyLines(kvhost.err());
  ASSERT_EQ(errors.size(), 2u) << kvhost.err();
  EXPECT_NE(errors[1].find("JACK server went away"), std::string::npos) << errors[1];
}

// Problems found before anything plays: one line naming it, exit status 2.
// No server runs here, so the checks that need none come first.
TEST(LiveErrors, OneLineExitTwo) {
  setenv("JACK_DEFAULT_SERVER", ("kvlive-none-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  const std::string noInput = std::string(KV_TEST_MODULE_DIR) + "/kvhost_no_midi_in.so";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"live", "rv_Solonote"}, "no JACK server is running"},
      {{"ports"}, "no JACK server is running"},
      {{"live", "rv_Solonote", "--set", "Q=1"}, "--set Q=1: unknown pin 'Q'"},
      {{"live", "rv_Solonote", "--set", "Mode=Loud"}, "'Loud' is not a choice of Mode"},
      {{"live", "rv_Solonote", "--out", "Zone 1=x"}, "--out: unknown MIDI output pin 'Zone 1'"},
      {{"live", "rv_Keyrange", "--out", "A=x"}, "--out: unknown MIDI output pin 'A'"},
      {{"live", "rv_Solonote", "--in", "(["}, "--in '([' is not a valid regular expression"},
      {{"live", "rv_Solonote", "--out", "MIDI Out=a**"}, "is not a valid regular expression"},
      {{"live", noInput}, "has no MIDI input pin"},
      {{"live", "rv_Nothing"}, "module 'rv_Nothing' not found"},
  };
  for (const auto& [args, message] : cases) {
    const kvhost::ProcessResult result = kvhost::runProcess(kKvhost, args, {}, 120);
    EXPECT_TRUE(result.exitedWith(2)) << args.back() << ": " << result.describe();
    const std::vector<std::string> errors = livetest::nonEmptyLines(result.err);
    ASSERT_EQ(errors.size(), 1u) << args.back() << ": " << result.err;
    EXPECT_NE(errors[0].find(message), std::string::npos) << errors[0];
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// 1,000 events in every 64-frame cycle: all of them through, in order, at
// their frames, nothing dropped.
TEST(LiveFlood, ThousandEventsPerCycle) {
  JackServer server(64);
  Session session(server, "rv_Sixteenway", names("Channel ", 16), {"--set", "Mode=Keep"});
  ASSERT_TRUE(session.started);
  constexpr uint32_t kCycles = 100, kPerCycle = 1000;
  std::vector<kvhost::midi::TimedMessage> events;
  PerPin expected;
  for (uint32_t i = 0; i < kCycles * kPerCycle; ++i) {
    const auto frame = static_cast<int32_t>(i * 64 / kPerCycle);
    const uint32_t channel = (i * 7) % 16, note = 24 + i % 80;
    const MidiMessage message = (i % 2 == 0 ? 0x90u : 0x80u) | channel | note << 8 | 64u << 16;
    events.push_back({frame, message});
    expected[static_cast<int32_t>(channel + 1)].push_back(std::to_string(frame) + " " +
                                                          kvhost::formatMessage(message));
  }
  const uint32_t base = session.player->play(events);
  EXPECT_EQ(session.player->unwritten(), 0u);
  EXPECT_TRUE(session.recorder->waitCount(events.size()));
  session.player->waitCycles(16);
  EXPECT_TRUE(session.perPin(session.recorder->since(0), base) == expected);
  EXPECT_EQ(session.stop(), 0);
  EXPECT_EQ(session.kvhost->err().find("dropped"), std::string::npos) << session.kvhost->err();
}

// ---------------------------------------------------------------------------
// Hostile use: each case ends in one line of error and nothing lost.

// The notes a recorder's messages leave sounding, per port: "port channel note".
std::set<std::string> leftSounding(const std::vector<livetest::Received>& received) {
  std::set<std::string> sounding;
  for (const auto& r : received) {
    if (!kvmidi::isNote(r.message)) continue;
    const std::string key = std::to_string(r.port) + " " +
                            std::to_string(kvmidi::channelOf(r.message) + 1) + " " +
                            std::to_string(kvmidi::data1Of(r.message));
    if (kvmidi::startsNote(r.message))
      sounding.insert(key);
    else
      sounding.erase(key);
  }
  return sounding;
}

std::vector<std::string> errorLinesWith(const Child& child, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : livetest::nonEmptyLines(child.err()))
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// A stop while a flood overfills the output port's buffer (rv_Solonote sends
// two messages for each note it takes over from another) loses no note-off:
// those that do not fit the last cycle go out in the next ones.
TEST(LiveStopUnderFlood, EveryNoteOffArrivesWhenThePortBufferIsFull) {
  JackServer server(64);
  Session session(server, "rv_Solonote", {"MIDI Out"});
  ASSERT_TRUE(session.started);
  // A low note held throughout; over it, 1,200 short high notes a cycle:
  // each is a take-over (off low, on high) and a return (off high, on low).
  std::vector<kvhost::midi::TimedMessage> flood = {{0, kvmidi::noteOnMessage(0, 36, 90)}};
  constexpr int32_t kCycles = 300, kPairs = 1200;
  for (int32_t cycle = 0; cycle < kCycles; ++cycle)
    for (int32_t i = 0; i < kPairs; ++i) {
      const int32_t frame = cycle * 64 + i * 64 / kPairs;
      const auto note = static_cast<uint32_t>(60 + i % 60);
      flood.push_back({frame, kvmidi::noteOnMessage(0, note, 100)});
      flood.push_back({frame, kvmidi::noteOffMessage(0, note)});
    }
  std::thread player([&] { session.player->play(flood); });
  // Stop in the middle of the flood.
  EXPECT_TRUE(session.recorder->waitCount(100 * 2727));
  session.kvhost->signal(SIGINT);
  player.join();
  EXPECT_EQ(session.kvhost->wait(), 0) << session.kvhost->err();
  session.player->waitCycles(16);
  EXPECT_FALSE(errorLinesWith(*session.kvhost, "a port buffer was full").empty())
      << "the port buffer never overflowed: " << session.kvhost->err();
  EXPECT_EQ(leftSounding(session.recorder->since(0)), std::set<std::string>());
}

// Events from outside reach the module only when each is one well-formed
// message: rv_Sixteenway (Keep) passes every channel message on unchanged, so
// its outputs show what reached it. Each malformed event is dropped whole
// (never padded or cut to fit), the monitor shows only what the module got,
// and one line at exit (and --stats) counts the drops by reason.
TEST(LiveMalformed, OnlyWellFormedEventsReachTheModule) {
  struct Event {
    std::vector<uint8_t> bytes;
    const char* reached;  // the monitor's message, or null for a dropped event
  };
  const std::vector<Event> events = {
      {{0x90, 0x3C, 0x64}, "note-on C4 velocity 100 channel 1"},
      {{0x90, 0x90, 0x90}, nullptr},  // status bytes where data belongs: data byte over 127
      {{0x90, 0xA0, 0x64}, nullptr},  // note 160: data byte over 127
      {{0xB0, 0xFF, 0xFF}, nullptr},  // data byte over 127
      {{0xE0}, nullptr},              // not a full-down pitch bend: truncated
      {{0x90, 0x3C}, nullptr},        // truncated
      {{0xC5}, nullptr},              // truncated
      {{0x3C, 0x64}, nullptr},        // stray data
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, nullptr},  // system exclusive
      {{0xF7}, nullptr},                                // system exclusive
      {{0xF4}, nullptr},                                // undefined status
      {{0x90, 0x3D, 0x64, 0x3E, 0x64}, nullptr},        // two notes in one event: over-long
      {{0xC5, 0x07, 0x00}, nullptr},                    // over-long
      {{0xF8, 0x00}, nullptr},                          // over-long
      {{0xC5, 0x07}, "program-change 7 channel 6"},
      {{0xE0, 0x00, 0x40}, "pitch-bend 0 channel 1"},
      {{0xF8}, "raw 0x000000F8"},  // reaches the module, which drops system messages
      {{0x80, 0x3C, 0x00}, "note-off C4 velocity 0 channel 1"},
  };
  JackServer server(64);
  Session session(server, "rv_Sixteenway", names("Channel ", 16),
                  {"--set", "Mode=Keep", "--monitor", "--stats"});
  ASSERT_TRUE(session.started);
  std::vector<livetest::RawEvent> raw;
  std::vector<std::string> monitored;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto frame = static_cast<uint32_t>(i * 3);
    raw.push_back({frame, events[i].bytes});
    if (events[i].reached)
      monitored.push_back(std::to_string(frame) + " 0 \"MIDI In\" " + events[i].reached);
  }
  const size_t first = session.recorder->count();
  const uint32_t base = session.player->playBytes(raw);
  const PerPin expected = {
      {1,
       {"0 note-on C4 velocity 100 channel 1", "45 pitch-bend 0 channel 1",
        "51 note-off C4 velocity 0 channel 1"}},
      {6, {"42 program-change 7 channel 6"}},
  };
  EXPECT_TRUE(session.recorder->waitCount(first + 4));
  session.player->waitCycles(16);
  EXPECT_EQ(session.perPin(session.recorder->since(first), base), expected);
  EXPECT_EQ(session.stop(), 0) << session.kvhost->err();

  std::vector<std::string> inputs;
  for (const std::string& line : livetest::nonEmptyLines(session.kvhost->out())) {
    if (line.find("\"MIDI In\"") == std::string::npos) continue;
    const auto frame = static_cast<uint32_t>(std::stoll(line)) - base;
    inputs.push_back(std::to_string(frame) + line.substr(line.find(' ')));
  }
  EXPECT_EQ(inputs, monitored);
  EXPECT_EQ(errorLinesWith(*session.kvhost, "malformed MIDI messages dropped"),
            (std::vector<std::string>{
                "kvhost: 13 malformed MIDI messages dropped (2 system exclusive, 1 stray data, "
                "1 undefined status, 3 truncated, 3 over-long, 3 data byte over 127)"}));
  const std::vector<std::string> stats = errorLinesWith(*session.kvhost, "stats:");
  ASSERT_EQ(stats.size(), 1u) << session.kvhost->err();
  EXPECT_NE(stats[0].find("malformed MIDI in 13"), std::string::npos) << stats[0];
}

// Every stop signal (Ctrl-C, kill, a closed terminal, Ctrl-\) stops the same
// way: exit status 0 and a note-off for every note left sounding, on its port.
class LiveSignals : public ::testing::TestWithParam<int> {};

TEST_P(LiveSignals, StopCleanlyWithNoteOffs) {
  const char* phrase = "0 note-on C2 channel 2\n0 note-on C4\n1 note-on E4\n";
  const PerPin played = runOffline("rv_Keyrange", {}, phrase);
  JackServer server(64);
  Session session(server, "rv_Keyrange", names("Zone ", 5));
  ASSERT_TRUE(session.started);
  EXPECT_EQ(session.play(phrase, total(played)), played);
  const size_t first = session.recorder->count();
  session.kvhost->signal(GetParam());
  EXPECT_EQ(session.kvhost->wait(), 0) << session.kvhost->err();
  session.recorder->waitCount(first + 3);
  session.player->waitCycles(16);
  std::vector<std::string> got;
  for (const auto& r : session.recorder->since(first))
    got.push_back(std::to_string(r.port + 1) + " " + kvhost::formatMessage(r.message));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"2 note-off C2 velocity 0 channel 2",
                                           "4 note-off C4 velocity 0 channel 1",
                                           "4 note-off E4 velocity 0 channel 1"}));
  EXPECT_TRUE(leftSounding(session.recorder->since(0)).empty());
}

INSTANTIATE_TEST_SUITE_P(Stop, LiveSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

// Ctrl-C while the server is frozen: kvhost cannot close its client, and
// leaves within the stop's deadline with one line instead of waiting.
TEST(LiveStopDeadline, FrozenServerDoesNotHoldTheStop) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  Child kvhost(kKvhost, {"live", "rv_Solonote"});
  ASSERT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  server.freeze();
  kvhost.signal(SIGINT);
  const int status = kvhost.wait(std::chrono::seconds(20));
  // Thawed, the server would first wait out the client that left.
  server.kill(SIGKILL);
  EXPECT_EQ(status, 1) << kvhost.err();
  const std::vector<std::string> errors = livetest::nonEmptyLines(kvhost.err());
  ASSERT_EQ(errors.size(), 2u) << kvhost.err();
  EXPECT_EQ(errors[1],
            "kvhost: no answer from the JACK server (the last cycles, which send the note-offs) "
            "within 2 s of the stop; exiting without waiting for it");
}

// A client name JACK cannot take is said to be too long, not a missing
// server; the longest it takes plays.
TEST(LiveClientName, TooLongIsSaidSo) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  const auto longest = static_cast<size_t>(jack_client_name_size() - 2);
  for (const size_t length : {longest + 1, size_t{200}}) {
    const kvhost::ProcessResult result = kvhost::runProcess(
        kKvhost, {"live", "rv_Solonote", "--name", std::string(length, 'n')}, {}, 120);
    EXPECT_TRUE(result.exitedWith(2)) << result.describe() << result.err;
    const std::vector<std::string> errors = livetest::nonEmptyLines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_NE(
        errors[0].find("is " + std::to_string(length) + " characters long; JACK takes at most " +
                       std::to_string(longest) + " (--name gives another)"),
        std::string::npos)
        << errors[0];
  }
  Child kvhost(kKvhost, {"live", "rv_Solonote", "--name", std::string(longest, 'n')});
  EXPECT_TRUE(kvhost.waitForError(kReady)) << kvhost.err();
  kvhost.signal(SIGINT);
  EXPECT_EQ(kvhost.wait(), 0) << kvhost.err();
}

// Port patterns cannot hang or crash kvhost: one that backtracking matchers
// take exponential time over is matched against a long port name like any
// other, and Ctrl-C ends kvhost at once.
TEST(LivePorts, CatastrophicPatternsDoNotHang) {
  JackServer server(64);
  ASSERT_TRUE(server.ready());
  Recorder synth("kvtest_aaa", {std::string(200, 'a'), "in"});
  struct PatternCase {
    std::vector<std::string> options;
    bool connects;  // to kvtest_aaa:aaa...
  };
  const PatternCase cases[] = {
      {{"--out", "MIDI Out=(a*)*b"}, false},
      {{"--out", "MIDI Out=(a|aa)+$x"}, false},
      {{"--out", "MIDI Out=(x+x+)+y", "--in", "(a|a?)+b"}, false},
      {{"--out", "MIDI Out=:(a*)*$"}, true},
  };
  // kvhost says each connection it makes before it says it plays.
  const std::string connected =
      "kvhost: connected solo:MIDI Out to kvtest_aaa:" + std::string(200, 'a') + "\n";
  for (const PatternCase& c : cases) {
    std::vector<std::string> args = {"live", "rv_Solonote", "--name", "solo"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child kvhost(kKvhost, args);
    ASSERT_TRUE(kvhost.waitForError(kReady)) << c.options[1] << ": " << kvhost.err();
    EXPECT_EQ(kvhost.err().find(connected) != std::string::npos, c.connects)
        << c.options[1] << ": " << kvhost.err();
    kvhost.signal(SIGINT);
    EXPECT_EQ(kvhost.wait(std::chrono::seconds(20)), 0) << c.options[1] << ": " << kvhost.err();
  }
}

// Standard input holds no line beyond 4,096 bytes: a longer one is refused
// in one short line quoting its start, the rest of it up to its newline is
// discarded, and the lines after it work as before.
TEST(LiveSettings, LongLinesOnStandardInput) {
  JackServer server(64);
  Session session(server, "rv_Keyrange", names("Zone ", 5));
  ASSERT_TRUE(session.started);
  const std::string longest = "set A=40" + std::string(4096 - 8, ' ');  // just fits
  session.kvhost->write(std::string(1 << 20, 'x'));                     // no newline yet
  session.kvhost->write(std::string(1 << 20, 'y') + "\n" + "set B=45\n");
  session.kvhost->write("set A=" + std::string(5000, '7') + "\n");
  session.kvhost->write(longest + "\n");
  session.kvhost->write("set Q=1\n");
  ASSERT_TRUE(session.kvhost->waitForError("unknown pin 'Q'"));
  const std::vector<std::string> errors = livetest::nonEmptyLines(session.kvhost->err());
  ASSERT_EQ(errors.size(), 4u) << session.kvhost->err().substr(0, 2000);
  EXPECT_EQ(errors[1],
            "kvhost: a line longer than 4096 bytes was ignored: '" + std::string(40, 'x') + "...'");
  EXPECT_EQ(errors[2], "kvhost: a line longer than 4096 bytes was ignored: 'set A=" +
                           std::string(34, '7') + "...'");
  EXPECT_NE(errors[3].find("set Q=1: unknown pin 'Q'"), std::string::npos);
  // The lines that fit took effect: B=45 and A=40.
  session.player->waitCycles(4);
  const PerPin after = runOffline("rv_Keyrange", {"A=40", "B=45"}, kZonePhrase);
  EXPECT_EQ(session.play(kZonePhrase, total(after)), after);
  EXPECT_EQ(session.stop(), 0);
}

// A choice setting typed while playing takes its choices by name or number,
// and nothing else.
TEST(LiveSettings, ChoicesOnStandardInput) {
  JackServer server(64);
  Session solo(server, "rv_Solonote", {"MIDI Out"});
  ASSERT_TRUE(solo.started);
  solo.kvhost->write("set Mode=3\nset Mode=lowest\nset Mode=0\n# done\nbogus\n");
  ASSERT_TRUE(solo.kvhost->waitForError("'bogus' is not a command"));
  const std::vector<std::string> choiceErrors = livetest::nonEmptyLines(solo.kvhost->err());
  ASSERT_EQ(choiceErrors.size(), 4u) << solo.kvhost->err();
  EXPECT_NE(choiceErrors[1].find("set Mode=3: '3' is not a choice of Mode (Lowest, Highest)"),
            std::string::npos);
  EXPECT_NE(choiceErrors[2].find("set Mode=0: '0' is not a choice of Mode (Lowest, Highest)"),
            std::string::npos);
  solo.player->waitCycles(4);
  const PerPin lowest = runOffline("rv_Solonote", {"Mode=Lowest"}, kSoloPhrase);
  EXPECT_EQ(solo.play(kSoloPhrase, total(lowest)), lowest);
  EXPECT_EQ(solo.stop(), 0);
}

// Monitor lines lost while standard output does not keep up are reported
// where they are missing: the "# N monitor lines dropped" line stands exactly
// where N lines of the stream are gone.
TEST(LiveMonitor, DroppedLinesAreReportedWhereTheyAreMissing) {
  JackServer server(64);
  Session session(server, "rv_Sixteenway", names("Channel ", 16),
                  {"--set", "Mode=Keep", "--monitor"});
  ASSERT_TRUE(session.started);
  // The lines kvhost prints with room enough for `events` played from
  // `base`: per cycle the inputs in frame order, then the outputs in frame
  // and send order (rv_Sixteenway Keep sends each message unchanged to the
  // port of its channel, at once, so in the order of the inputs).
  std::vector<std::string> stream;
  const auto expect = [&](const std::vector<kvhost::midi::TimedMessage>& events, uint32_t base) {
    for (size_t first = 0; first < events.size();) {
      const int32_t cycle = events[first].timestamp / 64;
      std::vector<std::string> outputs;
      for (; first < events.size() && events[first].timestamp / 64 == cycle; ++first) {
        const auto& e = events[first];
        const auto frame = static_cast<int32_t>(base + static_cast<uint32_t>(e.timestamp));
        const uint32_t channel = kvmidi::channelOf(e.message);
        stream.push_back(kvhost::formatLine(frame, 0, "MIDI In", e.message));
        outputs.push_back(kvhost::formatLine(frame, static_cast<int32_t>(channel + 1),
                                             "Channel " + std::to_string(channel + 1), e.message));
      }
      stream.insert(stream.end(), outputs.begin(), outputs.end());
    }
  };
  // 300 cycles of 500 short notes while standard output is not read: 600,000
  // monitor lines, far beyond the ring.
  constexpr int32_t kCycles = 300, kPairs = 500;
  std::vector<kvhost::midi::TimedMessage> flood;
  for (int32_t p = 0; p < kCycles * kPairs; ++p) {
    const int32_t frame = p * 64 / kPairs;
    const auto channel = static_cast<uint32_t>(p % 16),
               note = 24 + static_cast<uint32_t>(p / 16) % 80;
    flood.push_back({frame, kvmidi::noteOnMessage(channel, note, 64)});
    flood.push_back({frame, kvmidi::noteOffMessage(channel, note, 64)});
  }
  session.kvhost->holdOutput(true);
  expect(flood, session.player->play(flood));
  EXPECT_TRUE(session.recorder->waitCount(flood.size()));
  session.kvhost->holdOutput(false);
  // Then, with room again, one more message: its lines come after the gap.
  const std::vector<kvhost::midi::TimedMessage> last = {
      {0, kvmidi::channelMessage(kvmidi::programChange, 15, 99)}};
  expect(last, session.player->play(last));
  EXPECT_TRUE(livetest::waitFor([&] {
    return session.kvhost->out().find(stream.back()) != std::string::npos;
  })) << "the last line never came";
  EXPECT_EQ(session.stop(), 0);

  // Walk the printed lines along the stream.
  size_t at = 0, gaps = 0;
  for (const std::string& line : livetest::nonEmptyLines(session.kvhost->out())) {
    unsigned long long dropped = 0;
    if (std::sscanf(line.c_str(), "# %llu monitor lines dropped", &dropped) == 1) {
      ++gaps;
      at += dropped;
      continue;
    }
    ASSERT_LT(at, stream.size()) << line;
    ASSERT_EQ(line, stream[at]) << "line " << at << " of the stream";
    ++at;
  }
  EXPECT_EQ(at, stream.size());
  EXPECT_GE(gaps, 1u);
  EXPECT_EQ(errorLinesWith(*session.kvhost, "monitor lines dropped").size(), 1u);
}

// Hostile values refused before anything plays: one line, exit status 2. No
// server runs; a value the checks take goes on to find none.
TEST(LiveErrors, HostileOptionsOneLineExitTwo) {
  setenv("JACK_DEFAULT_SERVER", ("kvlive-none-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  const auto longestPattern = static_cast<size_t>(jack_port_name_size() - 1);
  const auto longestName = static_cast<size_t>(jack_client_name_size() - 2);
  const std::string folder = ::testing::TempDir() + "kvlive-folder.so";
  std::filesystem::create_directories(folder);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--set", "Mode=7"}, "--set Mode=7: '7' is not a choice of Mode (Lowest, Highest)"},
      {{"--set", "Mode=2"}, "no JACK server is running"},
      {{"--in", std::string(8000, '(')},
       "is 8000 characters long; a port pattern is at most " + std::to_string(longestPattern)},
      {{"--in", std::string(longestPattern + 1, 'a')}, "a port pattern is at most"},
      {{"--in", std::string(longestPattern, 'a')}, "no JACK server is running"},
      {{"--in", std::string(150, '(') + std::string(150, ')')}, "no JACK server is running"},
      {{"--in", "(a*)*\\1"}, "is not a valid regular expression (invalid escape sequence: \\1)"},
      {{"--in", std::string(300, '[')}, "is not a valid regular expression (missing ]: [[[["},
      {{"--out", "MIDI Out=((a{1000}){1000})"}, "(invalid repetition size: {1000})"},
      {{"--out", "MIDI Out=\\pL{100}"}, "(pattern too large - compile failed)"},
      {{"--name", std::string(longestName + 1, 'n')}, "JACK takes at most"},
      {{"--name", std::string(longestName, 'n')}, "no JACK server is running"},
  };
  for (const auto& [options, message] : cases) {
    std::vector<std::string> args = {"live", "rv_Solonote"};
    args.insert(args.end(), options.begin(), options.end());
    const kvhost::ProcessResult result = kvhost::runProcess(kKvhost, args, {}, 120);
    const std::string what = kvhost::excerpt(options.back());
    EXPECT_TRUE(result.exitedWith(2)) << what << ": " << result.describe();
    const std::vector<std::string> errors = livetest::nonEmptyLines(result.err);
    ASSERT_EQ(errors.size(), 1u) << what << ": " << result.err;
    EXPECT_NE(errors[0].find(message), std::string::npos) << errors[0];
    EXPECT_LT(errors[0].size(), 300u) << errors[0];
  }
  const kvhost::ProcessResult result = kvhost::runProcess(kKvhost, {"live", folder}, {}, 120);
  EXPECT_TRUE(result.exitedWith(2)) << result.describe();
  EXPECT_NE(result.err.find("is a folder, not a module library"), std::string::npos) << result.err;
}

}  // namespace

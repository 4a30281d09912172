// The one-output plug-ins in Ardour 7, as a musician sets them up: a MIDI
// track made with Ardour's default I/O (strict I/O, so the track keeps one
// MIDI output whatever the plug-in offers), the plug-in in it, notes played
// into it, and a second track listening to the first track's output. Every
// zone of rv_Keyrange must come out of the track on its MIDI channel
// (zones on channels), and the chosen zone or channel alone (one zone, one
// channel), each message where `kvhost run` puts it, frame for frame. And a
// plug-in bypassed and switched on again (Ardour deactivates and activates
// it) while notes are held must end them.
//
// Ardour runs headless (ardour7-lua) with the Dummy backend, its own
// configuration folder and LV2_PATH holding our bundle alone. Two Lua DSP
// processors of ours do the playing and the listening: "kv feed" plays a
// list of events once its control is set, "kv record" keeps every event it
// sees with the sample it came at. One session holds every case, so Ardour
// starts once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "event_list.h"
#include "kvhost_run_lines.h"
#include "lv2_ports.h"
#include "midi.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using kvlv2::Lv2Form;
using kvlv2test::PerPin;

const std::string kKvhost = KVHOST_EXE;
const std::string kArdourLua = ARDOUR_LUA_EXE;  // empty when not installed
const std::string kLv2Path = KV_LV2_PATH;

// A note in every zone of rv_Keyrange's defaults and on several channels,
// chords on one frame, a controller, polyphonic pressure and pitch bend.
// (Ardour turns a note-on of velocity 0 into a note-off, so releases here
// are note-offs.)
const std::string kPhrase =
    "0 note-on C1 channel 2\n0 note-on D2 channel 3\n0 note-on E3\n0 note-on F4 channel 10\n"
    "0 note-on G5 channel 16\n100 control-change 7 value 90 channel 10\n"
    "150 poly-pressure F4 value 30 channel 10\n200 pitch-bend 1000 channel 2\n"
    "1500 note-on A4 velocity 70\n3000 note-off C1 channel 2\n3001 note-off D2 channel 3\n"
    "3002 note-off E3\n4500 note-off F4 channel 10\n4501 note-off G5 channel 16\n"
    "6000 note-off A4\n";
constexpr int64_t kPhraseEnd = 6000;

struct ArdourCase {
  std::string module;
  Lv2Form form;
  std::vector<std::pair<int, float>> params;  // Ardour's control index, value
  std::vector<std::string> sets;              // kvhost run's settings
  std::string pin;                            // the chosen output; empty for every output
};

std::string luaString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "kv feed": plays `events` ({frame, byte, byte, byte}) from the run after
// its control goes to 1, passing on what comes in.
std::string feedScript(const std::vector<kvhost::midi::TimedMessage>& messages) {
  std::ostringstream events;
  for (const auto& m : messages)
    events << "{" << m.timestamp << "," << (m.message & 0xFF) << "," << (m.message >> 8 & 0xFF)
           << "," << (m.message >> 16 & 0xFF) << "},";
  return R"(ardour { ["type"] = "dsp", name = "kv feed", category = "Utility", license = "MIT",
  author = "rv modules tests", description = [[Plays a fixed list of MIDI events once started]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
function dsp_params () return { { ["type"] = "input", name = "Start", min = 0, max = 1, default = 0, toggled = true } } end
local events = { )" +
         events.str() + R"( }
local pos = -1
local next_event = 1
function dsp_run (_, _, n_samples)
  local cnt = 1
  for _, b in pairs (midiin) do midiout[cnt] = b; cnt = cnt + 1 end
  if pos < 0 then
    if CtrlPorts:array ()[1] < 0.5 then return end
    pos = 0
  end
  while next_event <= #events and events[next_event][1] < pos + n_samples do
    local e = events[next_event]
    midiout[cnt] = { time = e[1] - pos + 1, data = { e[2], e[3], e[4] } }
    cnt = cnt + 1
    next_event = next_event + 1
  end
  pos = pos + n_samples
end
)";
}

// "kv record": every event with the sample it came at, in shared memory:
// the count, then sample, bytes 1 to 3 for each.
const char* const kRecordScript =
    R"(ardour { ["type"] = "dsp", name = "kv record", category = "Utility", license = "MIT",
  author = "rv modules tests", description = [[Keeps the MIDI events it sees]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
local size = 1024
function dsp_init (rate)
  self:shmem ():allocate (1 + 4 * size)
  self:shmem ():clear ()
end
local pos = 0
function dsp_run (_, _, n_samples)
  local shm = self:shmem ():to_int (0):array ()
  local cnt = 1
  for _, b in pairs (midiin) do
    midiout[cnt] = b; cnt = cnt + 1
    local n = shm[1]
    if n < size then
      local d = b["data"]
      shm[2 + 4 * n] = pos + b["time"] - 1
      shm[3 + 4 * n] = d[1] or 0
      shm[4 + 4 * n] = d[2] or 0
      shm[5 + 4 * n] = d[3] or 0
      shm[1] = n + 1
    end
  end
  pos = pos + n_samples
end
)";

// The session: per case a track with the feeder and the plug-in, made with
// Ardour's default strict I/O, and a track listening to its output. Prints
// "outputs CASE N" (the track's MIDI outputs) and "event CASE SAMPLE B1 B2 B3".
// With `bypass`, every plug-in is bypassed and switched on again once the
// events are played.
std::string sessionScript(const std::string& folder, const std::vector<ArdourCase>& cases,
                          bool bypass) {
  std::ostringstream lua;
  lua << "local s = create_session (" << luaString(folder) << ", \"kvtest\", 48000)\n"
      << R"(assert (s, "no session")
local midi = ARDOUR.DataType ("midi")
local strict = ARDOUR.config ():get_strict_io ()
print ("strict " .. tostring (strict))
print ("backend " .. AudioEngine:current_backend_name ())
local function track (name)
  local list = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (midi, 1),
    strict, ARDOUR.PluginInfo (), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, false)
  assert (list:size () == 1, "no track " .. name)
  return list:front ()
end
local feeds, records, plugins = {}, {}, {}
local function add (n, uri, params)
  local play = track ("play" .. n)
  local feed = ARDOUR.LuaAPI.new_luaproc (Session, "kv feed")
  assert (not feed:isnil (), "no kv feed")
  assert (play:add_processor_by_index (feed, 0, nil, true) == 0)
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri, ARDOUR.PluginType.LV2, "")
  assert (not plugin:isnil (), "no plug-in " .. uri)
  assert (play:add_processor_by_index (plugin, 1, nil, true) == 0)
  for k, v in pairs (params) do ARDOUR.LuaAPI.set_processor_param (plugin, k, v) end
  print ("outputs " .. n .. " " .. play:output ():n_ports ():n_midi ())
  local listen = track ("listen" .. n)
  local record = ARDOUR.LuaAPI.new_luaproc (Session, "kv record")
  assert (listen:add_processor_by_index (record, 0, nil, true) == 0)
  listen:input ():disconnect_all (nil)
  assert (play:output ():midi (0):connect (listen:input ():midi (0):name ()) == 0)
  listen:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput,
    PBD.GroupControlDisposition.NoGroup)
  feeds[n], records[n], plugins[n] = feed, record, plugin
end
)";
  for (size_t n = 0; n < cases.size(); ++n) {
    const ArdourCase& c = cases[n];
    lua << "add (" << n << ", " << luaString(kvlv2::pluginUri(c.module.c_str(), c.form)) << ", {";
    for (const auto& [index, value] : c.params) lua << "[" << index << "] = " << value << ", ";
    lua << "})\n";
  }
  // Waits go by what the recorders hold, not by the clock, so a loaded
  // machine only makes the run longer: until the recorders have held the same
  // count for half a second, each at least one (at most 20 seconds).
  lua << R"(local function count ()
  local total, all = 0, true
  for _, record in pairs (records) do
    local n = record:to_insert ():plugin (0):to_luaproc ():shmem ():to_int (0):array ()[1]
    total = total + n
    all = all and n > 0
  end
  return total, all
end
local function settle ()
  local last, still = -1, 0
  for _ = 1, 200 do
    ARDOUR.LuaAPI.usleep (100000)
    local total, all = count ()
    if total == last and all then still = still + 1 else still = 0 end
    if still >= 5 then return end
    last = total
  end
  print ("unsettled")
end
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 200 do
  if Session:transport_rolling () then break end
  ARDOUR.LuaAPI.usleep (50000)
end
for _, feed in pairs (feeds) do ARDOUR.LuaAPI.set_processor_param (feed, 0, 1) end
settle ()
)";
  if (bypass)
    lua << R"(for _, plugin in pairs (plugins) do plugin:deactivate () end
ARDOUR.LuaAPI.usleep (200000)
for _, plugin in pairs (plugins) do plugin:activate () end
settle ()
)";
  lua << R"(for n, record in pairs (records) do
  local shm = record:to_insert ():plugin (0):to_luaproc ():shmem ():to_int (0):array ()
  for i = 0, shm[1] - 1 do
    print (string.format ("event %d %d %d %d %d", n, shm[2 + 4 * i], shm[3 + 4 * i],
      shm[4 + 4 * i], shm[5 + 4 * i]))
  end
end
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
quit ()
)";
  return lua.str();
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

// What the case's track should give: kvhost run's messages through every
// output on its channel (zones on channels) or through the chosen output.
std::vector<std::string> expectedLines(const ArdourCase& c) {
  std::vector<std::string> lines;
  for (const kvlv2test::Sent& sent :
       kvlv2test::kvhostRunInOrder(kKvhost, c.module, c.sets, kPhrase)) {
    if (c.form == Lv2Form::channels)
      lines.push_back(std::to_string(sent.frame) + " " +
                      kvhost::formatMessage(kvmidi::withChannel(
                          sent.message, static_cast<uint32_t>(sent.output - 1))));
    else if (sent.pin == c.pin)
      lines.push_back(std::to_string(sent.frame) + " " + kvhost::formatMessage(sent.message));
  }
  return lines;
}

// What Ardour gave: per case the messages out of the track (sample, text)
// and the track's MIDI outputs.
struct ArdourRun {
  std::map<size_t, std::vector<std::pair<int64_t, std::string>>> got;
  std::map<size_t, int> outputs;
  bool strict = false;
  std::string backend;
  fs::path root;
};

// Runs one session of `cases` with `phrase` fed in; fails the test when
// Ardour does not end cleanly.
ArdourRun runArdour(const std::vector<ArdourCase>& cases, const std::string& phrase, bool bypass) {
  ArdourRun run;
  char scratch[] = "/tmp/kv_ardour_XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    ADD_FAILURE() << "no scratch folder";
    return run;
  }
  run.root = scratch;
  const fs::path scripts = run.root / "config" / "ardour7" / "scripts";
  fs::create_directories(scripts);
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  EXPECT_TRUE(kvhost::parseEventList(phrase, messages, error)) << error;
  EXPECT_TRUE(writeFile(scripts / "kv_feed.lua", feedScript(messages)));
  EXPECT_TRUE(writeFile(scripts / "kv_record.lua", kRecordScript));
  EXPECT_TRUE(writeFile(run.root / "session.lua",
                        sessionScript((run.root / "session").string(), cases, bypass)));

  const kvhost::ProcessResult result = kvhost::runProcess(
      "/usr/bin/env",
      {"XDG_CONFIG_HOME=" + (run.root / "config").string(), "HOME=" + run.root.string(),
       "LV2_PATH=" + fs::absolute(kLv2Path).string(), kArdourLua,
       (run.root / "session.lua").string()},
      "", 120);
  EXPECT_TRUE(result.exitedWith(0)) << result.describe() << "\n" << result.out << result.err;

  std::istringstream out(result.out);
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    if (what == "strict") run.strict = line == "strict true";
    if (what == "backend") fields >> run.backend;
    size_t n = 0;
    if (what == "outputs" && fields >> n) fields >> run.outputs[n];
    int64_t sample = 0;
    uint32_t b1 = 0, b2 = 0, b3 = 0;
    if (what == "event" && fields >> n >> sample >> b1 >> b2 >> b3)
      run.got[n].emplace_back(sample, kvhost::formatMessage(b1 | b2 << 8 | b3 << 16));
  }
  EXPECT_TRUE(run.strict) << "Ardour's default here is not strict I/O";
  // Ardour's own clock, never a sound server of the machine's.
  EXPECT_EQ(run.backend, "Dummy");
  EXPECT_EQ(result.out.find("unsettled"), std::string::npos) << "the tracks never fell quiet";
  return run;
}

std::string caseName(const ArdourCase& c) {
  return kvlv2::pluginUri(c.module.c_str(), c.form) + " " + c.pin +
         (c.sets.empty() ? "" : " " + c.sets[0]);
}

TEST(Ardour, OneOutputPluginsGiveEveryZoneWithDefaultStrictIo) {
  if (kArdourLua.empty())
    GTEST_SKIP() << "ardour7-lua is not installed (Debian: apt-get install ardour; "
                    "scripts/install-deps.sh installs it): Ardour not tested";
  std::vector<ArdourCase> cases = {{"rv_Keyrange", Lv2Form::channels, {}, {}, ""}};
  for (int zone = 1; zone <= 5; ++zone)
    cases.push_back({"rv_Keyrange",
                     Lv2Form::select,
                     {{0, static_cast<float>(zone)}},
                     {},
                     "Zone " + std::to_string(zone)});
  for (const int channel : {1, 2, 10, 16})
    cases.push_back({"rv_Sixteenway",
                     Lv2Form::select,
                     {{0, static_cast<float>(channel)}},
                     {},
                     "Channel " + std::to_string(channel)});
  cases.push_back(
      {"rv_Sixteenway", Lv2Form::select, {{0, 10.0f}, {1, 2.0f}}, {"Mode=Keep"}, "Channel 10"});

  ArdourRun run = runArdour(cases, kPhrase, false);
  for (size_t n = 0; n < cases.size(); ++n) {
    const ArdourCase& c = cases[n];
    SCOPED_TRACE(caseName(c));
    EXPECT_EQ(run.outputs[n], 1);
    const std::vector<std::string> expected = expectedLines(c);
    ASSERT_FALSE(expected.empty());
    auto& got = run.got[n];
    ASSERT_FALSE(got.empty()) << "nothing came out of the track";
    // Frames from the first message, as kvhost run's from the phrase's start;
    // what Ardour sends after the phrase (at transport stop) is left out.
    const int64_t offset = got.front().first - std::stoll(expected.front());
    std::vector<std::string> lines;
    for (const auto& [sample, message] : got)
      if (sample - offset <= kPhraseEnd)
        lines.push_back(std::to_string(sample - offset) + " " + message);
    EXPECT_EQ(lines, expected);
    // One line per case for the record.
    std::printf("%s: %zu messages out of the track, as kvhost run gives them\n",
                caseName(c).c_str(), lines.size());
  }
  if (!HasFailure()) fs::remove_all(run.root);
}

// Bypass in Ardour deactivates the plug-in, and switching it on activates it
// again: the notes it left sounding get their note-offs, out of the track on
// the channel their note-ons took.
TEST(Ardour, BypassEndsTheNotesLeftSounding) {
  if (kArdourLua.empty())
    GTEST_SKIP() << "ardour7-lua is not installed (Debian: apt-get install ardour; "
                    "scripts/install-deps.sh installs it): Ardour not tested";
  const std::vector<ArdourCase> cases = {
      {"rv_Keyrange", Lv2Form::channels, {}, {}, ""},
      {"rv_Keyrange", Lv2Form::select, {{0, 4.0f}}, {}, "Zone 4"},
      {"rv_Sixteenway", Lv2Form::select, {{0, 10.0f}}, {}, "Channel 10"},
      {"rv_Solonote", Lv2Form::outputs, {}, {}, "MIDI Out"},
  };
  // Held, never released; one at a time, so rv_Solonote's hand-overs fall
  // on frames of their own.
  const std::string held =
      "0 note-on C1 channel 2\n10 note-on F4 channel 10\n20 note-on A4 channel 10\n"
      "100 note-on G5 channel 16\n";
  ArdourRun run = runArdour(cases, held, true);
  for (size_t n = 0; n < cases.size(); ++n) {
    const ArdourCase& c = cases[n];
    SCOPED_TRACE(caseName(c));
    std::map<std::string, int> sounding;  // "channel note" -> note-ons not ended
    size_t ons = 0;
    for (const auto& [sample, text] : run.got[n]) {
      std::vector<kvhost::midi::TimedMessage> parsed;
      std::string error;
      ASSERT_TRUE(kvhost::parseEventList("0 " + text + "\n", parsed, error)) << text;
      const MidiMessage m = parsed[0].message;
      const std::string key =
          std::to_string(kvmidi::channelOf(m) + 1) + " " + std::to_string(kvmidi::data1Of(m));
      if (kvmidi::startsNote(m)) ++ons, sounding[key] = 1;
      if (kvmidi::endsNote(m)) sounding.erase(key);
    }
    EXPECT_GT(ons, 0u) << "no note came out of the track";
    EXPECT_EQ(sounding, (std::map<std::string, int>{})) << "left sounding after the bypass";
    std::printf("%s: %zu notes, all ended after the bypass\n", caseName(c).c_str(), ons);
  }
  if (!HasFailure()) fs::remove_all(run.root);
}

}  // namespace

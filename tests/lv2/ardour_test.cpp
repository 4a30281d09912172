// The one-output plug-ins in Ardour 7, as a musician sets them up: a MIDI
// track made with Ardour's default I/O (strict I/O, so the track keeps one
// MIDI output whatever the plug-in offers), the plug-in in it, notes played
// into it, and a second track listening to the first track's output. Every
// zone of rv_Keyrange must come out of the track on its MIDI channel
// (zones on channels), and the chosen zone or channel alone (one zone, one
// channel), each message where `kvhost run` puts it, frame for frame.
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
std::string sessionScript(const std::string& folder, const std::vector<ArdourCase>& cases) {
  std::ostringstream lua;
  lua << "local s = create_session (" << luaString(folder) << ", \"kvtest\", 48000)\n"
      << R"(assert (s, "no session")
local midi = ARDOUR.DataType ("midi")
local strict = ARDOUR.config ():get_strict_io ()
print ("strict " .. tostring (strict))
local function track (name)
  local list = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (midi, 1),
    strict, ARDOUR.PluginInfo (), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, false)
  assert (list:size () == 1, "no track " .. name)
  return list:front ()
end
local feeds, records = {}, {}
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
  feeds[n], records[n] = feed, record
end
)";
  for (size_t n = 0; n < cases.size(); ++n) {
    const ArdourCase& c = cases[n];
    lua << "add (" << n << ", " << luaString(kvlv2::pluginUri(c.module.c_str(), c.form)) << ", {";
    for (const auto& [index, value] : c.params) lua << "[" << index << "] = " << value << ", ";
    lua << "})\n";
  }
  lua << R"(Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)
for _, feed in pairs (feeds) do ARDOUR.LuaAPI.set_processor_param (feed, 0, 1) end
ARDOUR.LuaAPI.usleep (700000)
for n, record in pairs (records) do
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
  for (const kvlv2test::Sent& sent : kvlv2test::kvhostRunInOrder(kKvhost, c.module, c.sets, kPhrase)) {
    if (c.form == Lv2Form::channels)
      lines.push_back(std::to_string(sent.frame) + " " +
                      kvhost::formatMessage(
                          kvmidi::withChannel(sent.message, static_cast<uint32_t>(sent.output - 1))));
    else if (sent.pin == c.pin)
      lines.push_back(std::to_string(sent.frame) + " " + kvhost::formatMessage(sent.message));
  }
  return lines;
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

  char scratch[] = "/tmp/kv_ardour_XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const fs::path root = scratch;
  const fs::path scripts = root / "config" / "ardour7" / "scripts";
  fs::create_directories(scripts);
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  ASSERT_TRUE(kvhost::parseEventList(kPhrase, messages, error)) << error;
  ASSERT_TRUE(writeFile(scripts / "kv_feed.lua", feedScript(messages)));
  ASSERT_TRUE(writeFile(scripts / "kv_record.lua", kRecordScript));
  ASSERT_TRUE(writeFile(root / "session.lua", sessionScript((root / "session").string(), cases)));

  const kvhost::ProcessResult result = kvhost::runProcess(
      "/usr/bin/env",
      {"XDG_CONFIG_HOME=" + (root / "config").string(), "HOME=" + root.string(),
       "LV2_PATH=" + fs::absolute(kLv2Path).string(), kArdourLua, (root / "session.lua").string()},
      "", 120);
  ASSERT_TRUE(result.exitedWith(0)) << result.describe() << "\n" << result.out << result.err;

  std::map<size_t, std::vector<std::pair<int64_t, std::string>>> got;
  std::map<size_t, int> outputs;
  std::istringstream out(result.out);
  std::string line;
  bool strict = false;
  while (std::getline(out, line)) {
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    if (what == "strict") strict = line == "strict true";
    size_t n = 0;
    if (what == "outputs" && fields >> n) fields >> outputs[n];
    int64_t sample = 0;
    uint32_t b1 = 0, b2 = 0, b3 = 0;
    if (what == "event" && fields >> n >> sample >> b1 >> b2 >> b3)
      got[n].emplace_back(sample, kvhost::formatMessage(b1 | b2 << 8 | b3 << 16));
  }
  EXPECT_TRUE(strict) << "Ardour's default here is not strict I/O";

  for (size_t n = 0; n < cases.size(); ++n) {
    const ArdourCase& c = cases[n];
    SCOPED_TRACE(kvlv2::pluginUri(c.module.c_str(), c.form) + " " + c.pin +
                 (c.sets.empty() ? "" : " " + c.sets[0]));
    EXPECT_EQ(outputs[n], 1);
    const std::vector<std::string> expected = expectedLines(c);
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(got[n].empty()) << "nothing came out of the track";
    // Frames from the first message, as kvhost run's from the phrase's start;
    // what Ardour sends after the phrase (at transport stop) is left out.
    const int64_t offset = got[n].front().first - std::stoll(expected.front());
    std::vector<std::string> lines;
    for (const auto& [sample, message] : got[n])
      if (sample - offset <= kPhraseEnd) lines.push_back(std::to_string(sample - offset) + " " + message);
    EXPECT_EQ(lines, expected);
    // One line per case for the record.
    std::printf("%s %s: %zu messages out of the track, as kvhost run gives them\n",
                kvlv2::pluginUri(c.module.c_str(), c.form).c_str(), c.pin.c_str(), lines.size());
  }
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace

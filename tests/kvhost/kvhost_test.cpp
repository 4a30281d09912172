// kvhost end to end: runs the built executable as a user does and checks what
// it prints, the files it writes and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "event_list.h"
#include "hosted_module.h"
#include "input_messages.h"
#include "midi_file.h"
#include "module_library.h"
#include "offline_run.h"
#include "process.h"
#include "text_fields.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kTestModules = KV_TEST_MODULE_DIR;
std::string testModule(const std::string& name) {
  return kTestModules + "/" + name + KV_LIBRARY_SUFFIX;
}

// A shipped module made in this process through the host library, as kvhost
// makes it: both null and `error` set when it cannot be.
struct InProcess {
  std::unique_ptr<kvhost::ModuleLibrary> library;
  std::unique_ptr<kvhost::HostedModule> module;
};
InProcess makeShipped(const std::string& name, std::string& error) {
  InProcess made;
  made.library = kvhost::ModuleLibrary::load(
      std::string(KV_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX, error);
  if (made.library) made.module = kvhost::HostedModule::make(*made.library, error);
  return made;
}

unsigned long processId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

kvhost::ProcessResult kvhost(const std::vector<std::string>& args, const std::string& input = {}) {
  kvhost::ProcessResult result = kvhost::runProcess(KVHOST_EXE, args, input, 900);
  EXPECT_TRUE(result.started) << result.error;
  return result;
}

std::vector<std::string> lines(const std::string& text, bool dropComments = true) {
  std::vector<std::string_view> pieces = kvhost::splitText(text, '\n');
  if (pieces.back().empty()) pieces.pop_back();  // after the last newline, or no text at all
  std::vector<std::string> out;
  for (std::string_view piece : pieces) {
    std::string line(piece);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(dropComments && !line.empty() && line[0] == '#')) out.push_back(line);
  }
  return out;
}

// A folder of its own per test and process, removed afterwards: the same
// test may run at once from another build or worktree on the machine.
class KvhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("kvhost-") + info->test_suite_name() + "-" +
                                        info->name() + "-" + std::to_string(processId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static kvhost::midi::File readMidi(const std::string& bytes) {
    kvhost::midi::File file;
    std::string error;
    EXPECT_TRUE(kvhost::midi::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   file, error))
        << error;
    return file;
  }

  fs::path dir_;
};

// Format 1, 96 ticks per quarter. Track 1 sets 120 beats per minute and, at
// tick 192, 240. Track 2 holds a system-exclusive event, running status (a
// note-on and a note-on with velocity 0), a text meta event, a note-off and a
// control change: C4 on at 0 s, E2 on at 0.5 s, C4 off at 1 s, E2 off at 1.5 s.
const std::string kFixture = std::string(
    "MThd\0\0\0\6\0\1\0\2\0\x60"
    "MTrk\0\0\0\x1C"
    "\0\xFF\x03\x05tempo"
    "\0\xFF\x51\x03\x07\xA1\x20"
    "\x81\x40\xFF\x51\x03\x03\xD0\x90"
    "\0\xFF\x2F\0"
    "MTrk\0\0\0\x2D"
    "\0\xFF\x03\x05piano"
    "\0\xF0\x03\x7E\x7F\xF7"
    "\0\x90\x3C\x64"
    "\x60\x28\x50"
    "\x60\x3C\x00"
    "\0\xFF\x01\x03"
    "abc"
    "\x81\x40\x80\x28\x40"
    "\0\xB0\x07\x64"
    "\0\xFF\x2F\0",
    14 + 8 + 28 + 8 + 45);

// The same four notes as a text list, in every spelling the reader accepts.
const std::string kTextList =
    "# the fixture as a text list\n"
    "0 note-on C4 velocity 100\n"
    "22050 1 \"Zone 2\" note-on 40 velocity 80 channel 1\n"
    "\n"
    "44100 note-on c4 channel 1 velocity 0   # a note-on with velocity 0\n"
    "66150 7 \"any \\\"pin\\\"\" note-off E2 velocity 64\n"
    "66150 control-change 7 value 100\n";

const std::vector<std::string> kKeyrangeOut = {
    "0 4 \"Zone 4\" note-on C4 velocity 100 channel 1",
    "22050 2 \"Zone 2\" note-on E2 velocity 80 channel 1",
    "44100 4 \"Zone 4\" note-on C4 velocity 0 channel 1",
    "66150 2 \"Zone 2\" note-off E2 velocity 64 channel 1",
    // A controller concerns every instrument of the split.
    "66150 1 \"Zone 1\" control-change 7 value 100 channel 1",
    "66150 2 \"Zone 2\" control-change 7 value 100 channel 1",
    "66150 3 \"Zone 3\" control-change 7 value 100 channel 1",
    "66150 4 \"Zone 4\" control-change 7 value 100 channel 1",
    "66150 5 \"Zone 5\" control-change 7 value 100 channel 1",
};

TEST_F(KvhostTest, InfoShowsEachModule) {
  struct Case {
    const char* module;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"rv_Solonote", {"name:       rv_Solonote", "MIDI Out", "Lowest=2,Highest=1"}},
      {"rv_Keyrange", {"identifier: rv_Keyrange", "if (n >= D) {x = 5}", "Zone 5", "72"}},
      {"rv_Sixteenway", {"rv_Sixteenway.kvm", "Channel 16", "Force=1,Keep=2"}},
  };
  for (const Case& c : cases) {
    const auto result = kvhost({"info", c.module});
    ASSERT_TRUE(result.exitedWith(0)) << c.module << ": " << result.describe() << result.err;
    for (const std::string& text : c.shown)
      EXPECT_NE(result.out.find(text), std::string::npos) << c.module << " lacks " << text;
  }
}

// The MIDI fixture and the equivalent text list give the same listing, the
// same tracks in the written file (on the fixture's grid for the fixture) and
// a piano roll with a lane per pin.
TEST_F(KvhostTest, RunsMidiFileAndTextListIntoMidiAndSvg) {
  struct Case {
    const char* name;
    const std::string& content;
    int16_t division;
    std::string conductorName;
    std::vector<kvhost::midi::TrackEvent> zone2, zone4;
    uint64_t controlTick;  // of the control change, which every zone gets
  };
  const Case cases[] = {
      // The fixture's own ticks: 96 per quarter, 240 beats per minute from tick 192.
      {"in.mid",
       kFixture,
       96,
       "tempo",
       {{96, 0x502890}, {384, 0x402880}},
       {{0, 0x643C90}, {192, 0x003C90}},
       384},
      // 480 ticks per quarter at 120 beats per minute: 960 ticks a second.
      {"in.txt",
       kTextList,
       480,
       "",
       {{480, 0x502890}, {1440, 0x402880}},
       {{0, 0x643C90}, {960, 0x003C90}},
       1440},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    const std::string input = write(name, c.content);
    const auto result =
        kvhost({"run", "rv_Keyrange", input, "-o", path("out.mid"), "--svg", path("roll.svg")});
    ASSERT_TRUE(result.exitedWith(0)) << name << ": " << result.describe() << result.err;
    EXPECT_EQ(lines(result.out), kKeyrangeOut) << name;

    const std::string bytes = read(path("out.mid"));
    kvhost::midi::File file;
    std::string error;
    ASSERT_TRUE(kvhost::midi::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   file, error))
        << error;
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, c.division) << name;
    ASSERT_EQ(file.tracks.size(), 6u);
    EXPECT_EQ(file.tracks[0].name, c.conductorName);
    EXPECT_TRUE(file.tracks[0].events.empty());
    const kvhost::midi::TrackEvent control{c.controlTick, 0x6407B0};
    for (size_t zone = 1; zone <= 5; ++zone) {
      EXPECT_EQ(file.tracks[zone].name, "Zone " + std::to_string(zone));
      std::vector<kvhost::midi::TrackEvent> events = zone == 2 ? c.zone2
                                                     : zone == 4
                                                         ? c.zone4
                                                         : std::vector<kvhost::midi::TrackEvent>{};
      events.push_back(control);
      EXPECT_EQ(file.tracks[zone].events, events) << name << ", zone " << zone;
    }
    std::vector<kvhost::midi::TimedMessage> samples;
    ASSERT_TRUE(kvhost::midi::toSamples(file, 44100, samples, error));
    EXPECT_EQ(samples.back().timestamp, 66150);

    const std::string svg = read(path("roll.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    for (const char* lane : {">input<", ">2 Zone 2<", ">4 Zone 4<", " s</text>"})
      EXPECT_NE(svg.find(lane), std::string::npos) << lane;
    EXPECT_FALSE(fs::exists(path("out.mid.kvhost-partial")));
  }
}

// A song on a grid of its own, run at 1000 samples a second through
// rv_Solonote (whose note-ons leave 5 samples, 5 ms, after their cause) and
// rv_Sixteenway. The written file keeps the song's division, tempo map and
// conductor events; every message lies on the tick of the message that
// caused it, a delayed note-on 5 ms later through the tempo map, rounded.
TEST_F(KvhostTest, WrittenFileKeepsTheSongsGrid) {
  using kvhost::midi::TrackEvent;
  const auto on = [](unsigned note, unsigned channel = 1) {
    return static_cast<MidiMessage>(0x90 | (channel - 1) | note << 8 | 100 << 16);
  };
  const auto off = [](unsigned note, unsigned channel = 1) {
    return static_cast<MidiMessage>(0x80 | (channel - 1) | note << 8);
  };
  struct Case {
    const char* what;
    int16_t division;
    std::vector<TrackEvent> song;      // one track of the input song
    std::vector<TrackEvent> solonote;  // what rv_Solonote's "MIDI Out" gets
  };
  const Case cases[] = {
      // 960 ticks per quarter at 106 beats per minute (5 ms is 8.48 ticks),
      // 150 from tick 3840 (12 ticks), 75 from tick 7680 (6 ticks). The
      // note-on at 3838 is delayed across the change to 150: 2 ticks at 106
      // (1.18 ms) and 3.82 ms at 150 (9.17 ticks), 11 ticks in all.
      {"960 ticks per quarter",
       960,
       {{1000, on(60)},
        {2001, off(60)},
        {3838, on(64)},
        {4500, 0x7F07B1},
        {5000, on(67)},
        {6000, off(67)},
        {7000, off(64)},
        {8000, on(72, 2)},
        {9000, off(72, 2)}},
       {{1008, on(60)},
        {2001, off(60)},
        {3849, on(64)},
        {5000, off(64)},
        {5012, on(67)},
        {6000, off(67)},
        {6012, on(64)},
        {7000, off(64)},
        {8006, on(72, 2)},
        {9000, off(72, 2)}}},
      // SMPTE: 25 frames of 40 ticks a second, 1 ms a tick whatever the tempo.
      {"SMPTE 25 frames, 40 ticks each",
       static_cast<int16_t>(-25 * 256 + 40),
       {{333, on(60)}, {4000, off(60)}},
       {{338, on(60)}, {4000, off(60)}}},
  };
  for (const Case& c : cases) {
    kvhost::midi::File song;
    song.division = c.division;
    song.tempos = {{0, 566038}, {3840, 400000}, {7680, 800000}};
    song.conductor = {{0, kvhost::midi::kMetaTimeSignature, std::string("\4\2\x18\x08", 4)},
                      {0, kvhost::midi::kMetaKeySignature, std::string("\xFE\0", 2)},
                      {3840, kvhost::midi::kMetaTimeSignature, std::string("\3\2\x18\x08", 4)},
                      {3840, kvhost::midi::kMetaMarker, "Chorus"}};
    song.tracks = {{"My Song", {}}, {"Keys", c.song}};
    const std::vector<uint8_t> songBytes = kvhost::midi::write(song);
    const std::string input = write("song.mid", std::string(songBytes.begin(), songBytes.end()));

    const auto readBack = [&](const std::string& file) {
      const std::string bytes = read(file);
      kvhost::midi::File out;
      std::string error;
      EXPECT_TRUE(kvhost::midi::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     out, error))
          << error;
      EXPECT_EQ(out.division, c.division) << c.what;
      EXPECT_EQ(out.conductor, song.conductor) << c.what;
      EXPECT_EQ(out.tracks.at(0).name, "My Song") << c.what;
      EXPECT_EQ(out.tempos.size(), song.tempos.size()) << c.what;
      for (size_t i = 0; i < std::min(out.tempos.size(), song.tempos.size()); ++i) {
        EXPECT_EQ(out.tempos[i].tick, song.tempos[i].tick) << c.what;
        EXPECT_EQ(out.tempos[i].microsPerQuarter, song.tempos[i].microsPerQuarter) << c.what;
      }
      return out;
    };

    const auto solo =
        kvhost({"run", "rv_Solonote", input, "--sample-rate", "1000", "-o", path("solo.mid")});
    ASSERT_TRUE(solo.exitedWith(0)) << c.what << ": " << solo.describe() << solo.err;
    const kvhost::midi::File soloOut = readBack(path("solo.mid"));
    ASSERT_EQ(soloOut.tracks.size(), 2u) << c.what;
    EXPECT_EQ(soloOut.tracks[1].events, c.solonote) << c.what;

    // Every message of the song leaves rv_Sixteenway unchanged, on its own tick.
    const auto split = kvhost({"run", "rv_Sixteenway", input, "--set", "Mode=Keep", "--sample-rate",
                               "1000", "-o", path("split.mid")});
    ASSERT_TRUE(split.exitedWith(0)) << c.what << ": " << split.describe() << split.err;
    const kvhost::midi::File splitOut = readBack(path("split.mid"));
    std::vector<TrackEvent> all;
    for (size_t t = 1; t < splitOut.tracks.size(); ++t)
      all.insert(all.end(), splitOut.tracks[t].events.begin(), splitOut.tracks[t].events.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
    EXPECT_EQ(all, c.song) << c.what;
  }
}

// A host that runs a file through a module it prepared itself (host/
// offline_run) gets the files kvhost run writes: the file of every pin for
// -o, and each output pin's own for --only PIN -o, a silent pin's holding
// the conductor track alone. The song has a grid of its own (960 ticks per
// quarter, a tempo change) and rv_Solonote delays its note-ons across it;
// the list is out of time order and rv_Sixteenway gets a table of 4 pins.
TEST_F(KvhostTest, OfflineRunWritesKvhostRunsFiles) {
  const auto on = [](unsigned note, unsigned channel = 1) {
    return static_cast<MidiMessage>(0x90 | (channel - 1) | note << 8 | 100 << 16);
  };
  const auto off = [](unsigned note) { return static_cast<MidiMessage>(0x80 | note << 8); };
  kvhost::midi::File song;
  song.division = 960;
  song.tempos = {{0, 566038}, {1920, 400000}};
  song.tracks = {{"Song", {}},
                 {"Keys",
                  {{0, on(36)},
                   {480, on(60)},
                   {700, on(84)},
                   {1000, off(60)},
                   {1919, on(48)},
                   {2500, off(36)},
                   {2600, off(84)},
                   {3000, off(48)},
                   {3000, 0x5A07B0}}}};
  const std::vector<uint8_t> songBytes = kvhost::midi::write(song);
  const std::string songFile(songBytes.begin(), songBytes.end());
  const std::string list =
      "0 note-on C4 channel 2\n"
      "-3 program-change 5 channel 3\n"
      "10 note-on E4 channel 1\n"
      "10 control-change 7 value 90 channel 3\n"
      "20 note-off C4 channel 2\n";

  struct Case {
    const char* module;
    std::vector<std::string> sets;  // PIN=VALUE
    std::optional<int32_t> pins;
    int sampleRate;
    const std::string& input;
  };
  const Case cases[] = {
      {"rv_Keyrange", {}, std::nullopt, 44100, songFile},
      {"rv_Solonote", {"Mode=Lowest"}, std::nullopt, 1000, songFile},
      {"rv_Sixteenway", {"Mode=Keep"}, 4, 44100, list},
  };
  const auto text = [](const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  for (const Case& c : cases) {
    const std::string input = write("input", c.input);
    const auto run = [&](std::vector<std::string> more) {
      std::vector<std::string> args = {"run", c.module, input, "--sample-rate",
                                       std::to_string(c.sampleRate)};
      for (const std::string& set : c.sets) args.insert(args.end(), {"--set", set});
      if (c.pins) args.insert(args.end(), {"--pins", std::to_string(*c.pins)});
      args.insert(args.end(), more.begin(), more.end());
      fs::remove(path("out.mid"));
      const auto result = kvhost(args);
      EXPECT_TRUE(result.exitedWith(0)) << c.module << ": " << result.describe() << result.err;
      return read(path("out.mid"));
    };

    std::string error;
    const InProcess made = makeShipped(c.module, error);
    ASSERT_TRUE(made.module) << error;
    kvhost::HostedModule* const module = made.module.get();
    const auto& descriptions = module->describePins();
    module->setSampleRate(static_cast<float>(c.sampleRate));
    module->open(c.pins);
    for (const std::string& set : c.sets) {
      std::string_view pin, value;
      ASSERT_TRUE(kvhost::splitAssignment(set, pin, value)) << set;
      ASSERT_TRUE(module->setPinValue(std::string(pin), std::string(value), error)) << error;
    }
    kvhost::InputMessages messages(c.sampleRate);
    ASSERT_TRUE(kvhost::readInputMessages(c.input, c.sampleRate, messages, error)) << error;
    const std::vector<kvhost::GridMessage> sent = kvhost::runOffline(*module, messages);
    const auto& table = module->table();

    const std::string whole = run({"-o", path("out.mid")});
    EXPECT_EQ(whole, text(kvhost::writeSentFile(messages.grid, sent, table, descriptions)))
        << c.module;
    // Each pin's own file has the conductor track and at most the pin's
    // track; together they hold the tracks of the file of every pin.
    const kvhost::midi::File all = readMidi(whole);
    ASSERT_FALSE(all.tracks.empty()) << c.module;
    std::vector<std::string> names;
    std::vector<std::vector<kvhost::midi::TrackEvent>> tracks;
    for (size_t p = 0; p < table.size(); ++p) {
      const int32_t d = table[p].descriptionIndex;
      if (d < 0 || descriptions[static_cast<size_t>(d)].direction != kvPinOutput) continue;
      const int32_t pin = static_cast<int32_t>(p);
      const std::string own = run({"--only", std::to_string(p), "-o", path("out.mid")});
      EXPECT_EQ(own, text(kvhost::writeSentFile(messages.grid, sent, table, descriptions, {pin})))
          << c.module << " pin " << p;
      const kvhost::midi::File file = readMidi(own);
      ASSERT_TRUE(!file.tracks.empty() && file.tracks.size() <= 2) << c.module << " pin " << p;
      EXPECT_EQ(file.tracks[0].name, all.tracks[0].name) << c.module << " pin " << p;
      EXPECT_EQ(file.conductor, all.conductor) << c.module << " pin " << p;
      for (size_t t = 1; t < file.tracks.size(); ++t) {
        names.push_back(file.tracks[t].name);
        tracks.push_back(file.tracks[t].events);
      }
    }
    std::vector<std::string> allNames;
    std::vector<std::vector<kvhost::midi::TrackEvent>> allTracks;
    for (size_t t = 1; t < all.tracks.size(); ++t) {
      allNames.push_back(all.tracks[t].name);
      allTracks.push_back(all.tracks[t].events);
    }
    EXPECT_EQ(names, allNames) << c.module;
    EXPECT_EQ(tracks, allTracks) << c.module;
  }
}

// What the offline run tells of each message the module sent: the input
// message it was handling then (the page colours the input's notes by it),
// and from that the input notes each pin started. rv_Solonote's delayed
// note-on answers the note-on that made it sound, 5 units earlier; the held
// note it sounds again when the sounding one is released answers that
// release, so the held note's own note-on, swallowed when it came, started
// nothing; the sounding key pressed again, note 0 and a note-on of velocity
// 0 start no note, on either side. What the object sent before the run (a
// note-on of a key the input plays first) answers no input message.
TEST_F(KvhostTest, OfflineRunTellsWhichInputEachMessageAnswers) {
  struct Sent {
    int32_t timestamp;
    int32_t source;
    bool operator==(const Sent&) const = default;
  };
  struct Case {
    const char* module;
    std::vector<MidiMessage> before;  // sent to the object straight, before the run
    std::string list;
    std::vector<Sent> sent;
    std::vector<kvhost::NoteRoute> routes;  // note, pin
  };
  const Case cases[] = {
      {"rv_Solonote",
       {},
       "0 note-on C4\n"                 // 0, note 0: sounds 5 later
       "10 note-on E4\n"                // 1, note 1: takes over
       "20 note-on D4\n"                // 2, note 2: below E4, swallowed
       "30 note-on E4 velocity 70\n"    // 3, note 3: the sounding key again
       "40 note-off E4\n"               // 4: D4 sounds again
       "50 note-on G4\n"                // 5, note 4: a chord on one timestamp
       "50 note-on A4\n"                // 6, note 5
       "60 control-change 1 value 5\n"  // 7: dropped
       "70 note-on C-1\n",              // 8, note 6: note 0 never sounds
       {{5, 0}, {10, 1}, {15, 1}, {40, 4}, {45, 4}, {50, 5}, {55, 5}, {55, 6}, {55, 6}},
       {{0, 1}, {1, 1}, {4, 1}, {5, 1}}},
      {"rv_Keyrange",
       {0x641890},                        // note-on C1: Zone 1
       "0 note-on C1\n"                   // 0, note 0: Zone 1
       "0 control-change 64 value 127\n"  // 1: every zone
       "10 note-on C3\n"                  // 2, note 1: on bound B, Zone 3
       "20 note-on C3 velocity 0\n"       // 3: its end, to Zone 3
       "30 note-on C6\n",                 // 4, note 2: Zone 5
       {{0, -1}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {10, 2}, {20, 3}, {30, 4}},
       {{0, 1}, {1, 3}, {2, 5}}},
  };
  for (const Case& c : cases) {
    std::string error;
    const InProcess made = makeShipped(c.module, error);
    ASSERT_TRUE(made.module) << error;
    kvhost::HostedModule* const module = made.module.get();
    module->setSampleRate(44100.0f);
    module->open();
    for (const MidiMessage m : c.before) module->sendMidi(0, m);
    kvhost::InputMessages input(44100.0);
    ASSERT_TRUE(kvhost::readInputMessages(c.list, 44100.0, input, error)) << error;
    const std::vector<kvhost::GridMessage> sent = kvhost::runOffline(*module, input);
    std::vector<Sent> seen;
    for (const kvhost::GridMessage& m : sent) seen.push_back({m.timestamp, m.source});
    EXPECT_EQ(seen, c.sent) << c.module;
    EXPECT_EQ(kvhost::noteRoutes(input, sent), c.routes) << c.module;
  }
}

TEST_F(KvhostTest, RunAppliesSettingsPinsAndFilter) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"rv_Keyrange", "-", "--set", "D=64"},
       "0 note-on F4\n",
       {"0 5 \"Zone 5\" note-on F4 velocity 100 channel 1"}},
      {{"rv_Keyrange", "-", "--only", "Zone 1"},
       "0 note-on C1\n1 note-on C5\n",
       {"0 1 \"Zone 1\" note-on C1 velocity 100 channel 1"}},
      {{"rv_Sixteenway", "-"},
       "0 program-change 7 channel 6\n",
       {"0 6 \"Channel 6\" program-change 7 channel 1"}},
      {{"rv_Sixteenway", "-", "--set", "Mode=Keep"},
       "0 pitch-bend -8192 channel 16\n",
       {"0 16 \"Channel 16\" pitch-bend -8192 channel 16"}},
      // A choice by the number it stands for: 2 is Keep.
      {{"rv_Sixteenway", "-", "--set", "Mode=2"},
       "9 raw 0x00123493\n",
       {"9 4 \"Channel 4\" note-on E3 velocity 18 channel 4"}},
      {{"rv_Solonote", "-", "--set", "Mode=Lowest"},
       "0 note-on C4\n10 note-on G3 velocity 50\n",
       {"5 1 \"MIDI Out\" note-on C4 velocity 100 channel 1",
        "10 1 \"MIDI Out\" note-off C4 velocity 0 channel 1",
        "15 1 \"MIDI Out\" note-on G3 velocity 50 channel 1"}},
      {{"rv_Solonote", "-", "--pins", "2"},
       "0 note-on C4\n",
       {"5 1 \"MIDI Out\" note-on C4 velocity 100 channel 1"}},
      {{"rv_Solonote", "-", "--pins", "1"}, "0 note-on C4\n", {}},
      {{"rv_Keyrange", "-", "--sample-rate", "1000"},
       "3 note-on C4\n",
       {"3 4 \"Zone 4\" note-on C4 velocity 100 channel 1"}},
      // Numbers in other decimal spellings: --pins 4 would leave out Zone 4.
      {{"rv_Keyrange", "-", "--sample-rate", "+1e3", "--pins", "5e0"},
       "3 note-on C4\n",
       {"3 4 \"Zone 4\" note-on C4 velocity 100 channel 1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = kvhost(args, c.input);
    ASSERT_TRUE(result.exitedWith(0))
        << c.args[0] << " " << c.input << result.describe() << result.err;
    EXPECT_EQ(lines(result.out), c.out) << c.args[0] << " " << c.input;
  }
}

// A song whose notes end with note-ons of velocity 0 under running status,
// as many keyboards and files send them: rv_Solonote takes each for the
// release of its key, under either priority, and leaves nothing sounding.
TEST_F(KvhostTest, RunReleasesKeysByVelocityZeroNoteOnsFromAFile) {
  const std::string song = write("song.mid", kFixture);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Mode=Highest",
       {"5 1 \"MIDI Out\" note-on C4 velocity 100 channel 1",
        "44100 1 \"MIDI Out\" note-off C4 velocity 0 channel 1",
        "44105 1 \"MIDI Out\" note-on E2 velocity 80 channel 1",
        "66150 1 \"MIDI Out\" note-off E2 velocity 0 channel 1"}},
      {"Mode=Lowest",
       {"5 1 \"MIDI Out\" note-on C4 velocity 100 channel 1",
        "22050 1 \"MIDI Out\" note-off C4 velocity 0 channel 1",
        "22055 1 \"MIDI Out\" note-on E2 velocity 80 channel 1",
        "66150 1 \"MIDI Out\" note-off E2 velocity 0 channel 1"}},
  };
  for (const auto& [mode, expected] : cases) {
    const auto result = kvhost({"run", "rv_Solonote", song, "--set", mode});
    ASSERT_TRUE(result.exitedWith(0)) << mode << result.describe() << result.err;
    EXPECT_EQ(lines(result.out), expected) << mode;
  }
}

// Only well-formed messages reach the module: every word of an event list
// that is none is dropped, counted by reason in one line on standard error,
// and the rest are listed as usual. rv_Sixteenway (Keep) passes every channel
// message on unchanged, so what it lists is what reached it.
TEST_F(KvhostTest, RunDropsMalformedMessagesAndCountsThem) {
  const std::string input =
      "0 note-on C4\n"
      "1 raw 0x01643C90\n"  // bits 24-31 set: over-long
      "2 raw 0x0064A090\n"  // note 160: a data byte over 127
      "3 raw 0x00803C90\n"  // velocity 128: a data byte over 127
      "4 raw 0x00643C10\n"  // no status byte: stray data
      "5 raw 0x000000F0\n"  // system exclusive
      "6 raw 0x000000F5\n"  // undefined status
      "7 raw 0x000107C5\n"  // a program change with a second data byte: over-long
      "8 raw 0x000007C5\n"
      "9 raw 0x000000F8\n"  // a clock is well-formed (the module drops system messages)
      "10 note-off C4\n";
  const auto result = kvhost({"run", "rv_Sixteenway", "-", "--set", "Mode=Keep"}, input);
  ASSERT_TRUE(result.exitedWith(0)) << result.describe() << result.err;
  const std::vector<std::string> listed = {
      "0 1 \"Channel 1\" note-on C4 velocity 100 channel 1",
      "8 6 \"Channel 6\" program-change 7 channel 6",
      "10 1 \"Channel 1\" note-off C4 velocity 0 channel 1",
  };
  EXPECT_EQ(lines(result.out), listed);
  EXPECT_NE(result.out.find(": 4 messages in, 3 out"), std::string::npos) << result.out;
  EXPECT_EQ(lines(result.err, false),
            std::vector<std::string>{
                "kvhost: standard input: 7 malformed MIDI messages dropped (1 system exclusive, "
                "1 stray data, 1 undefined status, 2 over-long, 2 data byte over 127)"});

  // Nothing dropped, nothing said.
  const auto clean = kvhost({"run", "rv_Sixteenway", "-"}, "0 note-on C4\n");
  ASSERT_TRUE(clean.exitedWith(0)) << clean.err;
  EXPECT_EQ(clean.err, "");
}

// The melody of the built-in example, split off by rv_Keyrange, through rv_Solonote.
TEST_F(KvhostTest, TwoModulesChainInAPipeline) {
  const auto split = kvhost({"run", "rv_Keyrange", "--only", "Zone 5"});
  ASSERT_TRUE(split.exitedWith(0)) << split.err;
  const auto solo = kvhost({"run", "rv_Solonote", "-"}, split.out);
  ASSERT_TRUE(solo.exitedWith(0)) << solo.err;
  const std::vector<std::string> expected = {
      "5 1 \"MIDI Out\" note-on E5 velocity 100 channel 1",
      "19845 1 \"MIDI Out\" note-off E5 velocity 0 channel 1",
      "22055 1 \"MIDI Out\" note-on G5 velocity 96 channel 1",
      "41895 1 \"MIDI Out\" note-off G5 velocity 0 channel 1",
      "44105 1 \"MIDI Out\" note-on A5 velocity 110 channel 1",
      "74970 1 \"MIDI Out\" note-off A5 velocity 0 channel 1",
      "77180 1 \"MIDI Out\" note-on G5 velocity 90 channel 1",
      "88200 1 \"MIDI Out\" note-off G5 velocity 0 channel 1",
  };
  EXPECT_EQ(lines(solo.out), expected);
}

TEST_F(KvhostTest, ValidatePassesTheThreeModules) {
  const auto result = kvhost({"validate", "rv_Solonote", "rv_Keyrange", "rv_Sixteenway"});
  EXPECT_TRUE(result.exitedWith(0)) << result.describe() << "\n" << result.out << result.err;
  for (const char* module : {"rv_Solonote", "rv_Keyrange", "rv_Sixteenway"})
    EXPECT_NE(
        result.out.find(std::string(module) +
                        ": 15 checks: 15 passed, 0 failed, 0 crashed, 0 timed out, 0 skipped"),
        std::string::npos)
        << result.out;
}

// Each broken library fails the check that names its fault, and only a
// crash's own check: the checks before it still run and pass.
TEST_F(KvhostTest, ValidateNamesTheBrokenRule) {
  struct Case {
    const char* library;
    const char* status;
    const char* failing;
    const char* why;
    const char* stillPassing;
  };
  const Case cases[] = {
      {"kvhost_bad_pin", "FAIL ", "output-pins", "left through pin 7, outside the table of 2 pins",
       "descriptor"},
      {"kvhost_crash", "CRASH", "consistent-midi", "crashed", "process-entry"},
      {"kvhost_no_export", "FAIL ", "exports", "makeModule", nullptr},
  };
  for (const Case& c : cases) {
    const auto result = kvhost({"validate", testModule(c.library)});
    EXPECT_TRUE(result.exitedWith(1)) << c.library << ": " << result.describe() << result.err;
    const std::string failLine = std::string("  ") + c.status + " " + c.failing + ": ";
    const size_t at = result.out.find(failLine);
    ASSERT_NE(at, std::string::npos) << c.library << "\n" << result.out;
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    if (c.stillPassing) {
      EXPECT_NE(result.out.find(std::string("  ok    ") + c.stillPassing + "\n"), std::string::npos)
          << result.out;
    }
  }
}

// --list names every check once with a description; --only picks checks by a
// regular expression searched in the name, and refuses a pattern that is
// not one or matches nothing.
TEST_F(KvhostTest, ValidateListsAndPicksChecks) {
  const auto listed = kvhost({"validate", "--list"});
  ASSERT_TRUE(listed.exitedWith(0)) << listed.err;
  std::vector<std::string> names;
  for (const std::string& line : lines(listed.out)) {
    const size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    names.push_back(line.substr(0, gap));
    EXPECT_GT(line.find_first_not_of(' ', gap), gap + 1) << "no description: " << line;
  }
  ASSERT_EQ(names.size(), 15u) << listed.out;
  EXPECT_EQ(names.front(), "exports");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  struct Case {
    const char* pattern;
    std::vector<std::string> run;
  };
  const Case cases[] = {
      {"midi", {"consistent-midi", "random-midi"}},
      {"^pin-", {"pin-status", "pin-counts"}},
      {"descriptor$|^exports", {"exports", "descriptor"}},
      {"opcode-13", {"opcode-13"}},
  };
  for (const Case& c : cases) {
    const auto result = kvhost({"validate", "rv_Keyrange", "--only", c.pattern});
    EXPECT_TRUE(result.exitedWith(0)) << c.pattern << ": " << result.out << result.err;
    std::vector<std::string> ran;
    for (const std::string& line : lines(result.out))
      if (line.rfind("  ok    ", 0) == 0) ran.push_back(line.substr(8));
    EXPECT_EQ(ran, c.run) << c.pattern;
    const std::string count = std::to_string(c.run.size());
    EXPECT_NE(result.out.find("rv_Keyrange: " + count + " checks: " + count + " passed"),
              std::string::npos)
        << result.out;
  }
  for (const char* pattern : {"(", "no-such-check"}) {
    const auto result = kvhost({"validate", "rv_Keyrange", "--only", pattern});
    EXPECT_TRUE(result.exitedWith(2)) << pattern << ": " << result.describe();
    EXPECT_EQ(lines(result.err, false).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(pattern), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// Every way a check can end, in the JSON report read back: a crash and a
// hang end only their own checks; a module that prints result-like lines
// cannot forge a result; a module without a MIDI input pin skips the MIDI
// checks; a library that does not load skips everything after exports.
TEST_F(KvhostTest, ValidateReportsEveryStatusAsJson) {
  const std::vector<std::string> libraries = {"kvhost_crash", "kvhost_hang", "kvhost_noise",
                                              "kvhost_no_midi_in", "kvhost_no_export"};
  std::vector<std::string> args = {
      "validate", "--json", "--timeout",
      "5",        "--only", "exports|descriptions|process-entry|consistent-midi"};
  for (const std::string& library : libraries) args.push_back(testModule(library));
  const auto result = kvhost(args);
  EXPECT_TRUE(result.exitedWith(1)) << result.describe() << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);

  using Statuses = std::map<std::string, std::string>;
  const std::map<std::string, Statuses> expected = {
      {"kvhost_crash",
       {{"exports", "passed"},
        {"descriptions", "passed"},
        {"process-entry", "passed"},
        {"consistent-midi", "crashed"}}},
      {"kvhost_hang",
       {{"exports", "passed"},
        {"descriptions", "passed"},
        {"process-entry", "timed out"},
        {"consistent-midi", "passed"}}},
      {"kvhost_noise",
       {{"exports", "passed"},
        {"descriptions", "passed"},
        {"process-entry", "passed"},
        {"consistent-midi", "passed"}}},
      {"kvhost_no_midi_in",
       {{"exports", "passed"},
        {"descriptions", "passed"},
        {"process-entry", "passed"},
        {"consistent-midi", "skipped"}}},
      {"kvhost_no_export",
       {{"exports", "failed"},
        {"descriptions", "skipped"},
        {"process-entry", "skipped"},
        {"consistent-midi", "skipped"}}},
  };
  ASSERT_EQ(report["modules"].size(), libraries.size()) << result.out;
  EXPECT_EQ(report["passed"], false);
  for (size_t m = 0; m < libraries.size(); ++m) {
    const nlohmann::json& module = report["modules"][m];
    EXPECT_EQ(module["module"], testModule(libraries[m]));
    Statuses statuses;
    std::map<std::string, int> counts;
    for (const nlohmann::json& check : module["checks"]) {
      const std::string status = check["status"];
      statuses[check["name"]] = status;
      ++counts[status];
      EXPECT_GE(check["duration"].get<double>(), 0.0);
      EXPECT_EQ(check["details"].get<std::string>().empty(), status == "passed")
          << libraries[m] << " " << check.dump();
    }
    EXPECT_EQ(statuses, expected.at(libraries[m])) << libraries[m];
    EXPECT_EQ(module["summary"]["checks"], 4);
    for (const char* status : {"passed", "failed", "crashed", "timed out", "skipped"})
      EXPECT_EQ(module["summary"][status], counts[status]) << libraries[m] << " " << status;
    EXPECT_EQ(module["passed"],
              libraries[m] == "kvhost_noise" || libraries[m] == "kvhost_no_midi_in");
  }
  const nlohmann::json& hang = report["modules"][1]["checks"][2];
  EXPECT_NE(hang["details"].get<std::string>().find("timed out after 5 s"), std::string::npos);
  const nlohmann::json& skipped = report["modules"][3]["checks"][3];
  EXPECT_NE(skipped["details"].get<std::string>().find("no MIDI input pin"), std::string::npos);
}

// The text report of the same ends: one line per check and the summary.
TEST_F(KvhostTest, ValidateSummaryCountsEachStatus) {
  const auto result = kvhost({"validate", "--timeout", "5", "--only", "process-entry|ignored",
                              testModule("kvhost_hang"), testModule("kvhost_no_export")});
  EXPECT_TRUE(result.exitedWith(1)) << result.describe();
  EXPECT_NE(result.out.find("  HANG  process-entry: timed out after 5 s\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  ok    ignored-events\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(testModule("kvhost_hang") +
                            ": 2 checks: 1 passed, 0 failed, 0 crashed, 1 timed out, 0 skipped"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(testModule("kvhost_no_export") +
                            ": 2 checks: 0 passed, 2 failed, 0 crashed, 0 timed out, 0 skipped"),
            std::string::npos)
      << result.out;
}

// --trace shows every call across the boundary under its check, each side's
// opcodes by their own names: the inert-opcodes check sends the dispatcher
// numbers that the host's opcodes also use.
TEST_F(KvhostTest, ValidateTraceNamesEachSidesOpcodes) {
  const auto result = kvhost({"validate", "rv_Solonote", "--only", "inert-opcodes", "--trace"});
  ASSERT_TRUE(result.exitedWith(0)) << result.describe() << "\n" << result.out << result.err;
  const std::vector<std::string> shown = lines(result.out);
  auto has = [&](const std::string& text) {
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  for (const char* call : {"host -> module dispatcher(opcode 0 (kvOpen), index 0",
                           "module -> host opcode 14 (hostPinCount), index 0",
                           "module -> host opcode 22 (hostProcessFunctionChanged), index 0",
                           "host -> module dispatcher(opcode 4, index 1, value 1",
                           "host -> module dispatcher(opcode 14, index 1, value 1",
                           "host -> module dispatcher(opcode 1 (kvClose), index 0"})
    EXPECT_TRUE(has(call)) << call << "\n" << result.out;
  for (const std::string& line : shown) {
    if (line.find("dispatcher(") == std::string::npos) continue;
    EXPECT_EQ(line.find("(host"), std::string::npos) << line;
  }
}

TEST_F(KvhostTest, ModulePathFindsBareNames) {
#if defined(_WIN32)
  SetEnvironmentVariableA("KVHOST_MODULE_PATH", ("C:\\nowhere;" + kTestModules).c_str());
#else
  setenv("KVHOST_MODULE_PATH", ("/nowhere:" + kTestModules).c_str(), 1);
#endif
  const auto result = kvhost({"info", "kvhost_bad_pin"});
  EXPECT_TRUE(result.exitedWith(0)) << result.err;
  EXPECT_NE(result.out.find("kvhost_broken"), std::string::npos);
}

// Installed as the Debian package lays it out (bin/kvhost, the modules in
// lib/rv-modules/), kvhost finds a module by its bare name with no
// KVHOST_MODULE_PATH; a name it lacks is refused naming that folder.
TEST_F(KvhostTest, ModulePathFindsInstalledModules) {
#if defined(_WIN32)
  GTEST_SKIP() << "the installed layout is the Linux one";
#else
  unsetenv("KVHOST_MODULE_PATH");
  const fs::path bin = dir_ / "usr" / "bin";
  const fs::path modules = dir_ / "usr" / "lib" / "rv-modules";
  fs::create_directories(bin);
  fs::create_directories(modules);
  fs::copy_file(KVHOST_EXE, bin / "kvhost");
  const fs::path built = fs::path(KVHOST_EXE).parent_path() / "modules" / "rv_Keyrange.so";
  fs::copy_file(built, modules / "rv_Keyrange.so");
  const std::string installed = (bin / "kvhost").string();

  auto result = kvhost::runProcess(installed, {"info", "rv_Keyrange"}, "", 900);
  EXPECT_TRUE(result.exitedWith(0)) << result.describe() << result.err;
  EXPECT_NE(result.out.find("rv_Keyrange"), std::string::npos) << result.out;

  result = kvhost::runProcess(installed, {"info", "rv_Solonote"}, "", 900);
  EXPECT_TRUE(result.exitedWith(2)) << result.describe();
  EXPECT_NE(result.err.find(" and " + modules.string() + ", then"), std::string::npos)
      << result.err;
#endif
}

// Bad input: one line naming the problem and the value, exit status 2, no file written.
TEST_F(KvhostTest, BadInputFailsWithOneLine) {
  const std::string notLibrary = write("not_a_library" KV_LIBRARY_SUFFIX, "hello");
  const std::string truncated = write("truncated.mid", kFixture.substr(0, 60));
  std::string format2 = kFixture;
  format2[9] = 2;
  const std::string badFormat = write("format2.mid", format2);
  std::string noStatus = kFixture;
  noStatus[kFixture.find("\x90\x3C\x64")] = 0x3C;  // a data byte where the first status belongs
  const std::string badRunning = write("running.mid", noStatus);
  const std::string missing = path("missing.mid");
  fs::create_directories(path("folder" KV_LIBRARY_SUFFIX));

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string named;
  };
  const Case cases[] = {
      {{"run", "rv_Nothing"}, "", "rv_Nothing"},
      {{"run", path("nowhere" KV_LIBRARY_SUFFIX)}, "", "nowhere"},
      // A folder, by path or by a bare name found nowhere else, is said to be one.
      {{"run", dir_.string()}, "", "is a folder, not a module library"},
      {{"info", path("folder" KV_LIBRARY_SUFFIX)}, "", "is a folder, not a module library"},
      {{"run", notLibrary}, "", "not a module library"},
      {{"info", testModule("kvhost_no_export")}, "", "makeModule"},
      {{"run", "rv_Keyrange", missing}, "", "missing.mid"},
      {{"run", "rv_Keyrange", truncated}, "", "truncated"},
      {{"run", "rv_Keyrange", badFormat}, "", "format 2"},
      {{"run", "rv_Keyrange", badRunning}, "", "running status"},
      {{"run", "rv_Keyrange", "-"}, "0 note-on H9\n", "'H9'"},
      {{"run", "rv_Keyrange", "-"}, "0 note-on C4\nsoon note-on C4\n", "line 2: timestamp 'soon'"},
      {{"run", "rv_Keyrange", "-"}, std::string("\0\1\2\3", 4), "NUL"},
      {{"run", "rv_Keyrange", "--set", "Q=1"}, "", "'Q'"},
      {{"run", "rv_Keyrange", "--set", "A=high"}, "", "high"},
      {{"run", "rv_Solonote", "--set", "Mode=Loudest"}, "", "Loudest"},
      {{"run", "rv_Sixteenway", "--set", "Mode=0"},
       "",
       "'0' is not a choice of Mode (Force, Keep)"},
      {{"run", "rv_Solonote", "--set", "Mode=3"},
       "",
       "'3' is not a choice of Mode (Lowest, Highest)"},
      {{"run", "rv_Solonote", "--set", "Mode"}, "", "'Mode'"},
      {{"run", "rv_Keyrange", "--only", "Zone 9"}, "", "Zone 9"},
      {{"run", "rv_Keyrange", "--sample-rate", "0"}, "", "sample-rate"},
      {{"run", "rv_Keyrange", "--frobnicate"}, "", "--frobnicate"},
      {{"validate", "rv_Nothing"}, "", "rv_Nothing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] == "run")
      args.insert(args.end(), {"-o", path("out.mid"), "--svg", path("out.svg")});
    const auto result = kvhost(args, c.input);
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.named;
    EXPECT_TRUE(result.exitedWith(2)) << what << ": " << result.describe() << result.err;
    EXPECT_TRUE(result.out.empty()) << what << ": " << result.out;
    const auto errorLines = lines(result.err, false);
    ASSERT_EQ(errorLines.size(), 1u) << what << ": " << result.err;
    EXPECT_NE(errorLines[0].find(c.named), std::string::npos) << what << ": " << errorLines[0];
    EXPECT_FALSE(fs::exists(path("out.mid")) || fs::exists(path("out.svg"))) << what;
  }
}

// What kvhost says when it refuses the command line or a file, line for
// line: the command and option that are wrong and why, not its parser's
// wording; exit status 2, nothing on standard output, no file written.
TEST_F(KvhostTest, RefusalsSayWhatIsWrong) {
  const std::string folder = dir_.string();
  const std::string file = write("file.txt", "not a folder");
  const std::string missing = path("missing");
  const std::string nowhere = path("nowhere");
#if defined(_WIN32)
  SetEnvironmentVariableA("KVHOST_MODULE_PATH", (nowhere + ";;" + missing).c_str());
#else
  setenv("KVHOST_MODULE_PATH", (nowhere + "::" + missing).c_str(), 1);
#endif
  const fs::path home = fs::path(KVHOST_EXE).make_preferred().parent_path();
#if defined(_WIN32)
  const std::string installed;
#else
  const std::string installed = ", " + (home.parent_path() / "lib" / "rv-modules").string();
#endif
  const std::string commands = "info, run, validate, live, ports";

  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "kvhost: "
  };
  const Case cases[] = {
      // Commands and arguments.
      {{}, "give a command: " + commands},
      {{"frobnicate", "rv_Keyrange"}, "'frobnicate' is not a command (commands: " + commands + ")"},
      {{"--frobnicate"}, "'--frobnicate' is not an option of kvhost; give a command: " + commands},
      {{"run"}, "run needs a MODULE (kvhost run --help)"},
      {{"run", "rv_Keyrange", "--frobnicate", "3"},
       "'--frobnicate' is not an option of run (kvhost run --help lists them)"},
      {{"info", "rv_Keyrange", "extra"},
       "'extra' is one argument too many for info (kvhost info --help shows what it takes)"},
      {{"ports", "extra"},
       "'extra' is one argument too many for ports (kvhost ports --help shows what it takes)"},
      // Numbers.
      {{"run", "rv_Keyrange", "--sample-rate", "abc"}, "--sample-rate: 'abc' is not a number"},
      {{"run", "rv_Keyrange", "--sample-rate", "nan"}, "--sample-rate: 'nan' is not a number"},
      {{"run", "rv_Keyrange", "--sample-rate", "+-5"}, "--sample-rate: '+-5' is not a number"},
      {{"run", "rv_Keyrange", "--sample-rate", "0"},
       "--sample-rate: '0' is not from 1 to 10000000"},
      {{"run", "rv_Keyrange", "--sample-rate", "1e999"},
       "--sample-rate: '1e999' is not from 1 to 10000000"},
      {{"run", "rv_Keyrange", "--pins", "abc"}, "--pins: 'abc' is not a number"},
      {{"run", "rv_Keyrange", "--pins", "0x10"}, "--pins: '0x10' is not a number"},
      {{"run", "rv_Keyrange", "--pins", "1.5"}, "--pins: '1.5' is not a whole number"},
      {{"run", "rv_Keyrange", "--pins", "-2"}, "--pins: '-2' is not from -1 to 65536"},
      {{"run", "rv_Keyrange", "--pins", "99999999999999999999"},
       "--pins: '99999999999999999999' is not from -1 to 65536"},
      {{"validate", "rv_Keyrange", "--timeout", "1.5"},
       "--timeout: '1.5' is not a whole number of seconds"},
      {{"validate", "rv_Keyrange", "--timeout", "0"},
       "--timeout: '0' is not from 1 to 86400 seconds"},
      // Options given twice, or without their value; flags with one.
      {{"run", "rv_Keyrange", "--only", "Zone 1", "--only", "Zone 2"},
       "--only is given 2 times; give it once: --only PIN"},
      {{"run", "rv_Keyrange", "-o", path("a.mid"), "-o", path("b.mid"), "-o", path("c.mid")},
       "-o is given 3 times; give it once: -o OUT.mid"},
      {{"validate", "rv_Keyrange", "--only", "midi", "--only", "pin"},
       "--only is given 2 times; give it once: --only PATTERN"},
      {{"live", "rv_Keyrange", "--name", "a", "--name", "b"},
       "--name is given 2 times; give it once: --name CLIENT"},
      {{"run", "rv_Keyrange", "--set"}, "--set needs a value: --set PIN=VALUE"},
      {{"validate", "rv_Keyrange", "--timeout"}, "--timeout needs a value: --timeout SECONDS"},
      {{"validate", "--list=x"}, "--list: a flag takes no value ('x' given)"},
      // Files and folders.
      {{"run", "rv_Keyrange", folder},
       "'" + folder + "' is a folder, not a MIDI file or text event list"},
      {{"run", "rv_Keyrange", "-o", folder}, "cannot write '" + folder + "': it is a folder"},
      {{"run", "rv_Keyrange", "--svg", missing + "/roll.svg"},
       "cannot write '" + missing + "/roll.svg': the folder '" + missing + "' does not exist"},
      {{"run", "rv_Keyrange", "-o", file + "/out.mid"},
       "cannot write '" + file + "/out.mid': '" + file + "' is not a folder"},
      {{"info", "rv_Nothing"},
       "module 'rv_Nothing' not found (looked for rv_Nothing" KV_LIBRARY_SUFFIX
       " and rv_Nothing in " +
           (home / "modules").string() + ", " + home.string() + installed + ", " + nowhere +
           " and " + missing + ", then for rv_Nothing in the current folder)"},
      // Names nearly right: the nearest one is named.
      {{"info", "rv_Keyrang"},
       "module 'rv_Keyrang' not found (looked for rv_Keyrang" KV_LIBRARY_SUFFIX
       " and rv_Keyrang in " +
           (home / "modules").string() + ", " + home.string() + installed + ", " + nowhere +
           " and " + missing +
           ", then for rv_Keyrang in the current folder): did you mean "
           "'rv_Keyrange'?"},
      {{"run", "rv_Solonote", "--set", "Mdoe=Lowest"},
       "--set Mdoe=Lowest: unknown pin 'Mdoe': did you mean 'Mode'?"},
      {{"run", "rv_Solonote", "--set", "Mode=Lowst"},
       "--set Mode=Lowst: 'Lowst' is not a choice of Mode (Lowest, Highest): did you mean "
       "'Lowest'?"},
      {{"run", "rv_Keyrange", "--only", "Zone1"},
       "--only: unknown output pin 'Zone1' (output pins: Zone 1, Zone 2, Zone 3, Zone 4, Zone 5): "
       "did you mean 'Zone 1'?"},
      {{"run", "rv_Keyrange", "--set", "Volume=3"}, "--set Volume=3: unknown pin 'Volume'"},
  };
  for (const Case& c : cases) {
    std::string what = "kvhost";
    for (const std::string& arg : c.args) what += " " + arg;
    const auto result = kvhost(c.args);
    EXPECT_TRUE(result.exitedWith(2)) << what << ": " << result.describe();
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(lines(result.err, false), std::vector<std::string>{"kvhost: " + c.line}) << what;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), {}),
            std::vector<fs::path>{fs::path(file)});
}

// Module, pin and choice names are taken in any case: what a user types in
// lower case plays exactly as the names the module gives.
TEST_F(KvhostTest, NamesInAnyCase) {
  const auto exact = kvhost({"run", "rv_Keyrange", "--set", "A=40", "--only", "Zone 2"});
  const auto typed = kvhost({"run", "rv_keyrange", "--set", "a=40", "--only", "zone 2"});
  ASSERT_TRUE(exact.exitedWith(0)) << exact.err;
  ASSERT_TRUE(typed.exitedWith(0)) << typed.err;
  const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
  EXPECT_EQ(body(typed.out), body(exact.out));
  const auto mode = kvhost({"run", "RV_SOLONOTE", "--set", "mode=lowest"});
  const auto Mode = kvhost({"run", "rv_Solonote", "--set", "Mode=Lowest"});
  ASSERT_TRUE(mode.exitedWith(0)) << mode.err;
  EXPECT_EQ(body(mode.out), body(Mode.out));
}

// Every 32-bit word prints as a line that reads back to the same word.
TEST(KvhostEventList, EveryWordRoundTrips) {
  std::string text;
  std::vector<kvhost::midi::TimedMessage> words;
  int32_t t = -3;
  for (uint32_t status = 0; status < 256; ++status)
    for (uint32_t d1 : {0u, 1u, 60u, 127u, 128u, 255u})
      for (uint32_t d2 : {0u, 64u, 127u, 128u})
        for (uint32_t top : {0u, 0x80u}) {
          const MidiMessage word = status | d1 << 8 | d2 << 16 | top << 24;
          words.push_back({t, word});
          text += kvhost::formatLine(t++, 3, "a \"pin\"", word) + "\n";
        }
  std::vector<kvhost::midi::TimedMessage> back;
  std::string error;
  ASSERT_TRUE(kvhost::parseEventList(text, back, error)) << error;
  EXPECT_EQ(back, words);
  EXPECT_EQ(kvhost::formatMessage(0x00643C90), "note-on C4 velocity 100 channel 1");
  EXPECT_EQ(kvhost::formatMessage(0x00000AC5), "program-change 10 channel 6");
  EXPECT_EQ(kvhost::formatMessage(0x000000F8), "raw 0x000000F8");
}

// Every prefix of the fixture is either read or refused with a message; none crashes.
TEST(KvhostMidiFile, EveryTruncationIsReadOrRefused) {
  for (size_t size = 0; size < kFixture.size(); ++size) {
    kvhost::midi::File file;
    std::string error;
    const bool ok =
        kvhost::midi::read(reinterpret_cast<const uint8_t*>(kFixture.data()), size, file, error);
    EXPECT_FALSE(ok) << "prefix of " << size << " bytes";
    EXPECT_NE(error.find("at byte"), std::string::npos) << error;
  }
}

// The writer merges the tempo map and the conductor events into the first track by tick (events
// before a later tempo change keep their ticks) and bridges gaps wider than one delta time: what it
// writes reads back to the same events.
TEST(KvhostMidiFile, WrittenFileReadsBackToTheSameEvents) {
  kvhost::midi::File file;
  file.division = 96;
  file.tempos = {{0, 500000}, {400, 250000}};
  file.conductor = {{0, kvhost::midi::kMetaSmpteOffset, std::string("\x21\0\0\0\0", 5)},
                    {0, kvhost::midi::kMetaTimeSignature, std::string("\6\3\x24\x08", 4)},
                    {400, kvhost::midi::kMetaMarker, "Verse"}};
  const uint64_t distant = uint64_t{3} << 28;  // beyond the widest delta time
  file.tracks = {{"Lead", {{0, 0x00643C90}, {240, 0x00003C80}, {distant, 0x00403E90}}},
                 {"Bass", {{100, 0x00302490}, {distant + 1, 0x00002480}}}};
  const std::vector<uint8_t> bytes = kvhost::midi::write(file);
  kvhost::midi::File back;
  std::string error;
  ASSERT_TRUE(kvhost::midi::read(bytes.data(), bytes.size(), back, error)) << error;
  ASSERT_EQ(back.tracks.size(), 2u);
  EXPECT_EQ(back.tracks[0].events, file.tracks[0].events);
  EXPECT_EQ(back.tracks[1].events, file.tracks[1].events);
  ASSERT_EQ(back.tempos.size(), 2u);
  EXPECT_EQ(back.tempos[1].tick, 400u);
  EXPECT_EQ(back.tempos[1].microsPerQuarter, 250000u);
  EXPECT_EQ(back.conductor, file.conductor);
}
}  // namespace

// The LV2 bundle through a host of our own on liblilv, as a DAW loads it:
// found through LV2_PATH, instantiated with urid:map and the options
// (bufsz:maxBlockLength), its ports connected to our buffers and run block by
// block. What each plug-in writes must be what `kvhost run` gives for the
// same events and settings, frame for frame, at every block size, in every
// form (every output on a port of its own, outputs on channels, one chosen
// output); hostile hosts (tiny output buffers, run(0), events out of order
// or of other types) do no harm, and deactivate and activate leave no note
// sounding.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "event_list.h"
#include "kvhost_run_lines.h"
#include "lv2_host.h"
#include "lv2_ports.h"
#include "midi.h"
#include "process.h"

namespace {

const std::string kKvhost = KVHOST_EXE;
constexpr double kRate = 48000.0;
// The longest block the tests run, told to the plug-ins as a DAW does.
constexpr int32_t kMaxBlock = 4096;
using kvlv2::Lv2Form;

// Per output pin name, "frame message" lines in the order they leave.
using kvlv2test::PerPin;

std::string line(int64_t frame, MidiMessage message) {
  return std::to_string(frame) + " " + kvhost::formatMessage(message);
}

PerPin runOffline(const std::string& module, const std::vector<std::string>& sets,
                  const std::string& list) {
  return kvlv2test::kvhostRunPerPin(kKvhost, module, sets, list);
}

std::vector<kvhost::midi::TimedMessage> parse(const std::string& list) {
  std::vector<kvhost::midi::TimedMessage> messages;
  std::string error;
  EXPECT_TRUE(kvhost::parseEventList(list, messages, error)) << error;
  return messages;
}

using kvlv2test::UridMap;

// One input event of a block, as a host puts it in the input sequence.
struct InEvent {
  int64_t frames;
  LV2_URID type;
  std::vector<uint8_t> bytes;
};

// The whole world of one plug-in instance.
class Lv2Host {
 public:
  explicit Lv2Host(const std::string& module, Lv2Form form = Lv2Form::outputs,
                   uint32_t outputCapacity = 8192)
      : outputCapacity_(outputCapacity),
        instance_(world_, kvlv2::pluginUri(module.c_str(), form), map_, kRate, kMaxBlock) {
    midiEvent = map_(LV2_MIDI__MidiEvent);
    sequence_ = map_(LV2_ATOM__Sequence);
    if (!instance_.instantiate()) return;
    instance_.connectPorts(std::max<uint32_t>(outputCapacity_, 65536));
    instance_.activate();
  }

  bool ready() const { return instance_.instantiated(); }

  // What a DAW does on bypass, a new buffer size or a session reload.
  void reactivate() {
    instance_.deactivate();
    instance_.activate();
  }

  void setControl(const std::string& symbol, float value) {
    for (Port& p : instance_.ports())
      if (p.symbol == symbol) p.control = value;
  }

  // One run() of `frames` frames with these events (frames relative to the
  // block); what the outputs got is added to `out`, at absolute frames.
  void run(uint32_t frames, const std::vector<InEvent>& events, PerPin& out) {
    if (Port* in = instance_.atomInput()) {
      kvlv2test::clearSequence(in->sequence(), sequence_);
      for (const InEvent& e : events)
        EXPECT_TRUE(kvlv2test::appendEvent(in->sequence(), in->capacity(), e.frames, e.type,
                                           e.bytes.data(), static_cast<uint32_t>(e.bytes.size())));
    }
    instance_.offerRoom(outputCapacity_);  // the room there is, as a host says it
    instance_.run(frames);
    for (Port& p : instance_.ports()) {
      if (!p.atom || p.input) continue;
      const LV2_Atom_Sequence* seq = p.sequence();
      if (outputCapacity_ >= sizeof(LV2_Atom_Sequence_Body)) {
        EXPECT_EQ(seq->atom.type, sequence_) << p.symbol;
      }
      EXPECT_LE(seq->atom.size, outputCapacity_) << p.symbol;
      if (seq->atom.type != sequence_) continue;
      int64_t last = 0;
      LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        EXPECT_EQ(ev->body.type, midiEvent);
        EXPECT_GE(ev->time.frames, last);
        EXPECT_LT(ev->time.frames, std::max<int64_t>(frames, 1));
        last = ev->time.frames;
        const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
        MidiMessage message = 0;
        for (uint32_t b = 0; b < ev->body.size && b < 3; ++b)
          message |= uint32_t{bytes[b]} << (8 * b);
        EXPECT_EQ(ev->body.size, static_cast<uint32_t>(kvmidi::dataByteCount(bytes[0]) + 1));
        out[p.name].push_back(line(clock_ + ev->time.frames, message));
      }
    }
    clock_ += frames;
  }

  // Every message of `list` played in blocks of `block` frames until
  // `total`; `between(clock)` runs before each block.
  PerPin play(const std::string& list, uint32_t block, uint32_t total,
              const std::function<void(int64_t)>& between = {}) {
    const auto messages = parse(list);
    PerPin out;
    size_t next = 0;
    while (clock_ < total) {
      if (between) between(clock_);
      std::vector<InEvent> events;
      for (; next < messages.size() && messages[next].timestamp < clock_ + block; ++next) {
        const MidiMessage m = messages[next].message;
        const int data = kvmidi::dataByteCount(kvmidi::statusOf(m));
        std::vector<uint8_t> bytes;
        for (int b = 0; b <= data; ++b) bytes.push_back(static_cast<uint8_t>(m >> (8 * b)));
        events.push_back({messages[next].timestamp - clock_, midiEvent, bytes});
      }
      run(block, events, out);
    }
    return out;
  }

  LV2_URID midiEvent = 0;
  UridMap map_;

 private:
  using Port = kvlv2test::Lv2Instance::Port;
  kvlv2test::Lv2World world_;
  uint32_t outputCapacity_;
  kvlv2test::Lv2Instance instance_;
  LV2_URID sequence_ = 0;
  int64_t clock_ = 0;
};

// Events on the first and last frames of blocks of 7, 64, 1024 and 4096,
// chords on one frame, several channels; rv_Solonote's note-on at the last
// frame of a block re-triggers into the next.
const std::string kSoloPhrase =
    "0 note-on C4\n6 note-on E4\n7 note-on G4 channel 2\n63 note-off G4 channel 2\n"
    "64 note-on C5 velocity 90\n64 note-on D5\n64 note-on E5\n1023 note-off E5\n"
    "1024 note-off D5\n1024 note-off C5 channel 3\n2047 note-on A3 velocity 1\n"
    "4095 note-on B5 channel 16\n4096 note-off B5 channel 16\n4100 note-off A3\n"
    "4101 note-off E4\n4102 note-off C4\n";
const std::string kSplitPhrase =
    "0 note-on C1\n6 note-on C3 channel 4\n7 control-change 7 value 100 channel 4\n"
    "63 note-on C4\n64 note-on C6 channel 16\n64 pitch-bend 512 channel 9\n"
    "1023 note-off C4\n1024 program-change 5 channel 2\n2047 note-on D4\n2048 note-off D4\n"
    "4095 note-off C1\n4096 note-off C3 channel 4\n4097 channel-pressure 50 channel 12\n"
    "5000 note-off C6 channel 16\n";
constexpr uint32_t kTotal = 6000;

struct Case {
  const char* name;
  const char* module;
  std::vector<std::pair<std::string, float>> controls;  // LV2 symbol, value
  std::vector<std::string> sets;                        // the same for kvhost run
  const std::string* phrase;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Lv2Matches : public testing::TestWithParam<Case> {};

TEST_P(Lv2Matches, KvhostRunAtEveryBlockSize) {
  const Case& c = GetParam();
  const PerPin expected = runOffline(c.module, c.sets, *c.phrase);
  ASSERT_FALSE(expected.empty());
  for (const uint32_t block : {1u, 7u, 64u, 1024u, 4096u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Lv2Host host(c.module);
    ASSERT_TRUE(host.ready());
    for (const auto& [symbol, value] : c.controls) host.setControl(symbol, value);
    EXPECT_EQ(host.play(*c.phrase, block, kTotal), expected);
  }
  size_t messages = 0;
  for (const auto& [pin, lines] : expected) messages += lines.size();
  // One line per case for the record: what was compared, frame for frame.
  std::printf("%s: %zu messages on %zu outputs, compared at blocks of 1, 7, 64, 1024, 4096\n",
              c.name, messages, expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, Lv2Matches,
    testing::Values(
        Case{"SolonoteHighest", "rv_Solonote", {}, {}, &kSoloPhrase},
        // 1.6 rounds to 2, Lowest.
        Case{"SolonoteLowest", "rv_Solonote", {{"mode", 1.6f}}, {"Mode=Lowest"}, &kSoloPhrase},
        Case{"Keyrange", "rv_Keyrange", {}, {}, &kSplitPhrase},
        Case{"KeyrangeBounds",
             "rv_Keyrange",
             {{"a", 30.2f}, {"d", 64.0f}},
             {"A=30", "D=64"},
             &kSplitPhrase},
        Case{"SixteenwayForce", "rv_Sixteenway", {}, {}, &kSplitPhrase},
        Case{"SixteenwayKeep", "rv_Sixteenway", {{"mode", 2.0f}}, {"Mode=Keep"}, &kSplitPhrase}),
    [](const auto& param) { return std::string(param.param.name); });

// A setting changed between blocks takes effect from the next block on.
TEST(Lv2Settings, ChangeBetweenBlocks) {
  const PerPin before = runOffline("rv_Keyrange", {}, kSplitPhrase);
  const PerPin after = runOffline("rv_Keyrange", {"D=64"}, kSplitPhrase);
  PerPin expected;
  auto take = [&](const PerPin& from, bool early) {
    for (const auto& [pin, lines] : from)
      for (const std::string& l : lines)
        if ((std::stoll(l) < 2048) == early) expected[pin].push_back(l);
  };
  take(before, true);
  take(after, false);
  Lv2Host host("rv_Keyrange");
  ASSERT_TRUE(host.ready());
  const PerPin got = host.play(kSplitPhrase, 64, kTotal, [&](int64_t clock) {
    if (clock == 2048) host.setControl("d", 64.0f);
  });
  EXPECT_EQ(got, expected);
}

// A control moved while keys are held: each held note ends where it started
// (the zone, the channel, rv_Solonote's one voice), releases by note-off and
// by velocity-0 note-on alike; notes pressed afterwards follow the control.
TEST(Lv2Settings, HeldNotesEndWhereTheyStarted) {
  struct MovedCase {
    const char* module;
    const char* symbol;
    float value;  // from frame 64 on
    const char* phrase;
    PerPin expected;
  };
  const std::vector<MovedCase> cases = {
      {"rv_Keyrange",
       "d",
       60.0f,
       "0 note-on C4\n1 note-on D4 channel 2\n100 note-off C4\n101 note-on D4 velocity 0 channel "
       "2\n"
       "102 note-on C4\n103 note-off C4\n",
       {{"Zone 4",
         {"0 note-on C4 velocity 100 channel 1", "1 note-on D4 velocity 100 channel 2",
          "100 note-off C4 velocity 0 channel 1", "101 note-on D4 velocity 0 channel 2"}},
        {"Zone 5",
         {"102 note-on C4 velocity 100 channel 1", "103 note-off C4 velocity 0 channel 1"}}}},
      {"rv_Sixteenway",
       "mode",
       2.0f,
       "0 note-on C4 channel 3\n1 poly-pressure C4 value 9 channel 3\n100 poly-pressure C4 value 8 "
       "channel 3\n101 note-off C4 channel 3\n102 note-on E4 channel 3\n103 note-on E4 velocity 0 "
       "channel 3\n",
       {{"Channel 3",
         {"0 note-on C4 velocity 100 channel 1", "1 poly-pressure C4 value 9 channel 1",
          "100 poly-pressure C4 value 8 channel 1", "101 note-off C4 velocity 0 channel 1",
          "102 note-on E4 velocity 100 channel 3", "103 note-on E4 velocity 0 channel 3"}}}},
      {"rv_Solonote",
       "mode",
       2.0f,
       "0 note-on C4\n10 note-on E4\n100 note-on G3\n200 note-on G3 velocity 0\n300 note-off E4\n"
       "400 note-off C4\n",
       {{"MIDI Out",
         {"5 note-on C4 velocity 100 channel 1", "10 note-off C4 velocity 0 channel 1",
          "15 note-on E4 velocity 100 channel 1", "100 note-off E4 velocity 0 channel 1",
          "105 note-on G3 velocity 100 channel 1", "200 note-off G3 velocity 0 channel 1",
          "205 note-on C4 velocity 100 channel 1", "400 note-off C4 velocity 0 channel 1"}}}},
  };
  for (const MovedCase& c : cases) {
    SCOPED_TRACE(c.module);
    Lv2Host host(c.module);
    ASSERT_TRUE(host.ready());
    const PerPin got = host.play(c.phrase, 64, 512, [&](int64_t clock) {
      if (clock == 64) host.setControl(c.symbol, c.value);
    });
    EXPECT_EQ(got, c.expected);
  }
}

// run(0) between blocks changes nothing; out-of-range control values are
// clamped (-50 to -1, 500 to 128).
TEST(Lv2Hostile, RunZeroAndWildControls) {
  const PerPin expected = runOffline("rv_Keyrange", {"A=-1", "D=128"}, kSplitPhrase);
  Lv2Host host("rv_Keyrange");
  ASSERT_TRUE(host.ready());
  host.setControl("a", -50.0f);
  host.setControl("d", 500.0f);
  PerPin none;
  host.run(0, {}, none);
  const PerPin got = host.play(kSplitPhrase, 64, kTotal, [&](int64_t) { host.run(0, {}, none); });
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(got, expected);
}

// Output sequences of 8 and 64 bytes: an event that does not fit is left
// out whole; what is written is a part of what kvhost gives, in order.
TEST(Lv2Hostile, SmallOutputBuffers) {
  const PerPin expected = runOffline("rv_Sixteenway", {}, kSplitPhrase);
  for (const uint32_t capacity : {8u, 64u}) {
    SCOPED_TRACE(capacity);
    Lv2Host host("rv_Sixteenway", Lv2Form::outputs, capacity);
    ASSERT_TRUE(host.ready());
    const PerPin got = host.play(kSplitPhrase, 4096, kTotal);
    for (const auto& [pin, lines] : got) {
      const std::vector<std::string>& all = expected.at(pin);
      auto from = all.begin();
      for (const std::string& l : lines) {
        from = std::find(from, all.end(), l);
        ASSERT_NE(from, all.end()) << pin << ": " << l;
      }
    }
    if (capacity == 8) {
      EXPECT_TRUE(got.empty());
    }
  }
}

// Events out of order, atoms that are not MIDI, malformed MIDI and frames
// outside the block reach the module only as well-formed messages in frame order.
TEST(Lv2Hostile, DisorderedAndForeignInput) {
  Lv2Host host("rv_Solonote");
  ASSERT_TRUE(host.ready());
  const LV2_URID other = host.map_("http://example.org/not-midi");
  const LV2_URID midi = host.midiEvent;
  PerPin out;
  host.run(64,
           {{40, midi, {0x90, 60, 100}},
            {10, midi, {0x90, 64, 100}},  // before the last: moved to 40
            {20, other, {1, 2, 3, 4}},
            {30, midi, {0x90, 0xA0, 0x64}},
            {-5, midi, {0xE0}},
            {500, midi, {0x80, 64, 0}}},  // past the block: its last frame
           out);
  host.run(64, {}, out);
  EXPECT_EQ(
      out,
      (PerPin{
          {"MIDI Out",
           {line(45, kvmidi::noteOnMessage(0, 60, 100)), line(45, kvmidi::noteOffMessage(0, 60)),
            line(45, kvmidi::noteOnMessage(0, 64, 100)), line(63, kvmidi::noteOffMessage(0, 64)),
            line(68, kvmidi::noteOnMessage(0, 60, 100))}}}));
}

// An All Notes Off ends every note left sounding on every output of the
// plug-in, also where the module drops controllers (rv_Solonote).
TEST(Lv2Panic, AllNotesOffEndsEveryNote) {
  struct PanicCase {
    const char* module;
    PerPin expected;
  };
  const std::string panic = "70 control-change 123 value 0 channel 1";
  const std::vector<PanicCase> cases = {
      {"rv_Keyrange",
       {{"Zone 1", {panic}},
        {"Zone 2",
         {"0 note-on C2 velocity 100 channel 2", "70 note-off C2 velocity 0 channel 2", panic}},
        {"Zone 3", {panic}},
        {"Zone 4",
         {"1 note-on C4 velocity 100 channel 1", "70 note-off C4 velocity 0 channel 1", panic}},
        {"Zone 5", {panic}}}},
      {"rv_Sixteenway",
       {{"Channel 1",
         {"1 note-on C4 velocity 100 channel 1", "70 note-off C4 velocity 0 channel 1", panic}},
        {"Channel 2",
         {"0 note-on C2 velocity 100 channel 1", "70 note-off C2 velocity 0 channel 1"}}}},
      {"rv_Solonote",
       {{"MIDI Out",
         {"5 note-on C2 velocity 100 channel 2", "5 note-off C2 velocity 0 channel 2",
          "6 note-on C4 velocity 100 channel 1", "70 note-off C4 velocity 0 channel 1"}}}},
  };
  for (const PanicCase& c : cases) {
    SCOPED_TRACE(c.module);
    Lv2Host host(c.module);
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.play("0 note-on C2 channel 2\n1 note-on C4\n70 control-change 123\n", 64, 256),
              c.expected);
  }
}

// --- The one-output forms ---------------------------------------------------

std::vector<kvlv2test::Sent> runInOrder(const std::string& module,
                                        const std::vector<std::string>& sets,
                                        const std::string& list) {
  return kvlv2test::kvhostRunInOrder(kKvhost, module, sets, list);
}

// What a host's output has left sounding: "pin channel note" for each note
// started and not ended.
std::set<std::string> leftSounding(const PerPin& out) {
  std::set<std::string> sounding;
  for (const auto& [pin, lines] : out) {
    for (const std::string& l : lines) {
      const auto messages = parse(l + "\n");
      if (messages.size() != 1) continue;
      const MidiMessage m = messages[0].message;
      const std::string key = pin + " " + std::to_string(kvmidi::channelOf(m) + 1) + " " +
                              std::to_string(kvmidi::data1Of(m));
      if (kvmidi::startsNote(m)) sounding.insert(key);
      if (kvmidi::endsNote(m)) sounding.erase(key);
    }
  }
  return sounding;
}

// A note in every zone of rv_Keyrange's defaults, from several channels: a
// chord across zones on one frame, releases by note-off and velocity-0
// note-on, and messages rv_Keyrange drops.
const std::string kZonesPhrase =
    "0 note-on C1 channel 2\n0 note-on D2 channel 3\n0 note-on E3\n0 note-on F4 channel 16\n"
    "0 note-on G5 channel 5\n7 control-change 1 value 64\n63 note-on C1 velocity 0 channel 2\n"
    "64 note-off D2 channel 3\n64 note-on A4 velocity 80\n1023 note-off E3\n1024 note-off F4 "
    "channel 16\n1024 pitch-bend 100 channel 3\n2047 note-off G5 channel 5\n2048 note-off A4\n";

// The zones-on-channels form: kvhost run's messages of every zone on one
// port, those of zone n on MIDI channel n, in the order they left.
TEST(Lv2Forms, ZonesOnChannelsMatchKvhostRun) {
  const std::vector<std::pair<std::vector<std::pair<std::string, float>>, std::vector<std::string>>>
      settings = {{{}, {}}, {{{"a", 30.0f}, {"d", 64.0f}}, {"A=30", "D=64"}}};
  for (const auto& [controls, sets] : settings) {
    PerPin expected;
    for (const kvlv2test::Sent& sent : runInOrder("rv_Keyrange", sets, kZonesPhrase))
      expected["MIDI Out"].push_back(line(
          sent.frame, kvmidi::withChannel(sent.message, static_cast<uint32_t>(sent.output - 1))));
    // 12 notes, and the controller and the pitch bend once for each zone.
    ASSERT_EQ(expected["MIDI Out"].size(), 22u);
    for (const uint32_t block : {1u, 64u, 4096u}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(sets.size()) + " sets");
      Lv2Host host("rv_Keyrange", Lv2Form::channels);
      ASSERT_TRUE(host.ready());
      for (const auto& [symbol, value] : controls) host.setControl(symbol, value);
      EXPECT_EQ(host.play(kZonesPhrase, block, kTotal), expected);
    }
  }
}

// The one-output form with a chooser: exactly what kvhost run sends through
// the chosen output, on its own channel or on channel 1 as the mode says.
TEST(Lv2Forms, ChosenOutputMatchesKvhostRun) {
  struct ChosenCase {
    const char* module;
    const char* chooser;
    int32_t output;
    std::vector<std::pair<std::string, float>> controls;
    std::vector<std::string> sets;
    const std::string* phrase;
  };
  std::vector<ChosenCase> cases;
  for (int32_t zone = 1; zone <= 5; ++zone)
    cases.push_back({"rv_Keyrange", "zone", zone, {}, {}, &kZonesPhrase});
  for (const int32_t channel : {1, 2, 9, 12, 16}) {
    cases.push_back({"rv_Sixteenway", "channel", channel, {}, {}, &kSplitPhrase});
    cases.push_back(
        {"rv_Sixteenway", "channel", channel, {{"mode", 2.0f}}, {"Mode=Keep"}, &kSplitPhrase});
  }
  for (const ChosenCase& c : cases) {
    const std::string pin =
        std::string(std::string(c.module) == "rv_Keyrange" ? "Zone " : "Channel ") +
        std::to_string(c.output);
    SCOPED_TRACE(std::string(c.module) + " " + pin + " " + std::to_string(c.sets.size()));
    const PerPin all = runOffline(c.module, c.sets, *c.phrase);
    ASSERT_EQ(all.count(pin), 1u);
    const PerPin expected = {{"MIDI Out", all.at(pin)}};
    for (const uint32_t block : {7u, 1024u}) {
      Lv2Host host(c.module, Lv2Form::select);
      ASSERT_TRUE(host.ready());
      host.setControl(c.chooser, static_cast<float>(c.output));
      for (const auto& [symbol, value] : c.controls) host.setControl(symbol, value);
      EXPECT_EQ(host.play(*c.phrase, block, kTotal), expected) << "block " << block;
    }
  }
}

// The chooser moved while keys are held: a note ends where it started (its
// release, and its polyphonic pressure, still leave after the choice moved
// away), what else the old output sends is dropped, and the new output's
// messages pass from then on. The note-off of a note whose note-on was not
// chosen passes as the chosen output sends it; a synth ignores it.
TEST(Lv2Forms, HeldNotesEndWhenTheChoiceMoves) {
  struct MovedCase {
    const char* module;
    const char* chooser;
    float before, after;  // the choice until frame 64, and from there
    const char* phrase;
    PerPin expected;
  };
  const std::vector<MovedCase> cases = {
      {"rv_Keyrange",
       "zone",
       4.0f,
       5.0f,
       "0 note-on C4\n1 note-on C6 channel 2\n2 note-on D4 channel 3\n100 note-off C4\n"
       "101 note-on C6 velocity 0 channel 2\n102 note-on C4\n103 note-on G5\n200 note-off C4\n"
       "201 note-off G5\n300 note-on D4 velocity 0 channel 3\n",
       {{"MIDI Out",
         {"0 note-on C4 velocity 100 channel 1", "2 note-on D4 velocity 100 channel 3",
          "100 note-off C4 velocity 0 channel 1", "101 note-on C6 velocity 0 channel 2",
          "103 note-on G5 velocity 100 channel 1", "201 note-off G5 velocity 0 channel 1",
          "300 note-on D4 velocity 0 channel 3"}}}},
      {"rv_Sixteenway",
       "channel",
       3.0f,
       1.0f,
       "0 note-on C4 channel 3\n1 note-on E4 channel 3\n2 note-on G4 channel 1\n"
       "100 poly-pressure C4 value 8 channel 3\n101 control-change 7 value 9 channel 3\n"
       "102 note-off C4 channel 3\n103 note-on C4 channel 3\n104 note-on E4 velocity 0 channel 3\n"
       "105 note-on A4\n106 note-off A4\n",
       {{"MIDI Out",
         {"0 note-on C4 velocity 100 channel 1", "1 note-on E4 velocity 100 channel 1",
          "100 poly-pressure C4 value 8 channel 1", "102 note-off C4 velocity 0 channel 1",
          "104 note-on E4 velocity 0 channel 1", "105 note-on A4 velocity 100 channel 1",
          "106 note-off A4 velocity 0 channel 1"}}}},
  };
  for (const MovedCase& c : cases) {
    SCOPED_TRACE(c.module);
    Lv2Host host(c.module, Lv2Form::select);
    ASSERT_TRUE(host.ready());
    host.setControl(c.chooser, c.before);
    const PerPin got = host.play(c.phrase, 64, 512, [&](int64_t clock) {
      if (clock == 64) host.setControl(c.chooser, c.after);
    });
    EXPECT_EQ(got, c.expected);
  }
}

// --- Deactivate and activate ------------------------------------------------

// Notes held when the host deactivates and activates again (a bypass, a new
// buffer size) get their note-offs at the start of the next run, before
// anything new, on the port and channel their note-ons took; a delayed
// note-on of rv_Solonote still waiting is forgotten. Every plug-in, every
// form: nothing is left sounding.
TEST(Lv2Activate, NothingLeftSoundingAfterReactivate) {
  struct ActivateCase {
    const char* module;
    Lv2Form form;
    std::vector<std::pair<std::string, float>> controls;
    std::string phrase;  // empty: `held`
    size_t owed;         // note-offs due at the start of the run after activate
  };
  const std::vector<ActivateCase> cases = {
      {"rv_Keyrange", Lv2Form::outputs, {}, "", 7},
      {"rv_Keyrange", Lv2Form::channels, {}, "", 7},
      {"rv_Keyrange", Lv2Form::select, {{"zone", 4.0f}}, "", 2},
      {"rv_Sixteenway", Lv2Form::outputs, {}, "", 7},
      {"rv_Sixteenway", Lv2Form::select, {{"channel", 3.0f}}, "", 1},
      {"rv_Sixteenway", Lv2Form::select, {{"channel", 3.0f}, {"mode", 2.0f}}, "", 1},
      {"rv_Solonote", Lv2Form::outputs, {}, "0 note-on C4\n", 1},
      // C4 has ended at frame 126; E4's note-on, 5 frames on, waits past the block.
      {"rv_Solonote", Lv2Form::outputs, {}, "0 note-on C4\n126 note-on E4\n", 0},
  };
  // Held into the next block: a note in each zone, on channels 1, 3 and 16.
  const std::string held =
      "0 note-on C1\n0 note-on D2 channel 3\n0 note-on E3 channel 16\n1 note-on C4\n"
      "2 note-on G5\n3 note-on D4\n62 note-on A0\n";
  for (const ActivateCase& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + std::to_string(static_cast<int>(c.form)));
    Lv2Host host(c.module, c.form);
    ASSERT_TRUE(host.ready());
    for (const auto& [symbol, value] : c.controls) host.setControl(symbol, value);
    PerPin out = host.play(c.phrase.empty() ? held : c.phrase, 64, 128);
    EXPECT_EQ(leftSounding(out).size(), c.owed);
    host.reactivate();
    // A new note at frame 10 of the first block after activate, ended in the next.
    const LV2_URID midi = host.midiEvent;
    PerPin after;
    host.run(64, {{10, midi, {0x90, 50, 100}}}, after);
    size_t owed = 0;
    for (const auto& [pin, lines] : after)
      for (const std::string& l : lines)
        if (std::stoll(l) == 128) ++owed;
    EXPECT_EQ(owed, c.owed);
    host.run(64, {{5, midi, {0x80, 50, 0}}}, after);
    host.run(64, {}, after);
    for (auto& [pin, lines] : after) out[pin].insert(out[pin].end(), lines.begin(), lines.end());
    EXPECT_EQ(leftSounding(out), std::set<std::string>{});
    // Nothing left over from before: only the owed note-offs and the new note.
    for (const auto& [pin, lines] : after)
      for (const std::string& l : lines)
        EXPECT_TRUE(std::stoll(l) == 128 ? l.find("note-off") != std::string::npos
                                         : l.find(" D3 ") != std::string::npos)
            << pin << ": " << l;
  }
}

// Owed note-offs that find no room wait for the next run: an output of 64
// bytes takes two events a run.
TEST(Lv2Activate, OwedNoteOffsWaitForRoom) {
  Lv2Host host("rv_Keyrange", Lv2Form::channels, 64);
  ASSERT_TRUE(host.ready());
  PerPin out = host.play("0 note-on C4\n64 note-on D4 channel 2\n128 note-on C1\n", 64, 192);
  ASSERT_EQ(leftSounding(out).size(), 3u);
  host.reactivate();
  PerPin after;
  host.run(64, {}, after);
  host.run(64, {}, after);
  EXPECT_EQ(
      after,
      (PerPin{{"MIDI Out",
               {line(192, kvmidi::noteOffMessage(0, 24)), line(192, kvmidi::noteOffMessage(3, 60)),
                line(256, kvmidi::noteOffMessage(3, 62))}}}));
}

}  // namespace

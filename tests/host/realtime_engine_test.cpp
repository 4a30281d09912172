// The format-free real-time engine, driven block by block as an adapter
// drives it, with the real rv_Solonote and rv_Keyrange libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi.h"
#include "realtime_engine.h"

namespace {

using kvhost::HostedModule;
using kvhost::ModuleLibrary;
using kvhost::RealTimeEngine;

struct Written {
  size_t port;
  uint32_t frame;  // the block's first frame plus the offset
  MidiMessage message;
  bool operator==(const Written&) const = default;
};
void PrintTo(const Written& w, std::ostream* out) {
  *out << "{port " << w.port << ", frame " << w.frame << ", 0x" << std::hex << w.message << "}";
}

class Engine : public testing::Test {
 protected:
  void make(const std::string& name, RealTimeEngine::Capacity capacity = {}) {
    engine.reset();  // before the module it plays, and the module before its library
    module.reset();
    std::string error;
    library =
        ModuleLibrary::load(std::string(KV_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX, error);
    ASSERT_TRUE(library) << error;
    module = HostedModule::make(*library, error);
    ASSERT_TRUE(module) << error;
    engine = std::make_unique<RealTimeEngine>(*module, capacity);
    engine->start(48000.0f, 64);
  }

  // One block: the events at their offsets, then what it wrote. `room` is
  // how many messages the port buffers take before they are full.
  void block(uint32_t first, uint32_t frames,
             const std::vector<std::pair<uint32_t, MidiMessage>>& events = {},
             size_t room = SIZE_MAX) {
    engine->beginBlock(first, frames);
    for (const auto& [offset, message] : events) engine->input(offset, message);
    engine->endBlock([&](size_t port, uint32_t offset, MidiMessage message) {
      if (room == 0) return false;
      --room;
      written.push_back({port, first + offset, message});
      return true;
    });
  }

  std::unique_ptr<ModuleLibrary> library;
  std::unique_ptr<HostedModule> module;
  std::unique_ptr<RealTimeEngine> engine;
  std::vector<Written> written;
};

// Every call the engine makes into the module on the real-time thread is one
// that cannot throw, and so are the engine's own.
using kvhost::RealTimeModule;
static_assert(noexcept(std::declval<RealTimeModule&>().setSampleRate(1.0f)));
static_assert(noexcept(std::declval<RealTimeModule&>().setBlockSize(1)));
static_assert(noexcept(std::declval<RealTimeModule&>().setPinValue(0, 0)));
static_assert(noexcept(std::declval<RealTimeModule&>().sendEvent(std::declval<const KVEvent&>())));
static_assert(noexcept(std::declval<RealTimeModule&>().process(1)));
static_assert(noexcept(std::declval<RealTimeModule&>().hasPostedEvents()));
static_assert(noexcept(std::declval<RealTimeModule&>().deliverPostedEvents()));
static_assert(
    noexcept(std::declval<RealTimeModule&>().setMidiSink(std::declval<kvhost::MidiSink&>())));
static_assert(noexcept(std::declval<RealTimeEngine&>().setSampleRate(1.0f)));
static_assert(noexcept(std::declval<RealTimeEngine&>().setBlockSize(1)));
static_assert(noexcept(std::declval<RealTimeEngine&>().setSetting(0, 0)));
static_assert(noexcept(std::declval<RealTimeEngine&>().beginBlock(0, 1)));
static_assert(noexcept(std::declval<RealTimeEngine&>().input(0, MidiMessage{0})));
static_assert(noexcept(std::declval<RealTimeEngine&>().endBlock(
    [](size_t, uint32_t, MidiMessage) noexcept { return true; })));

// While the engine holds a module its tracing stays off: the real-time
// thread's calls are never traced (a trace line allocates), so a trace then
// would leave them out. A trace taken before is kept, and once the engine is
// gone tracing can be switched on again.
TEST_F(Engine, TracingStaysOffWhileTheEngineHoldsTheModule) {
  std::string error;
  library =
      ModuleLibrary::load(std::string(KV_MODULE_DIR) + "/rv_Keyrange" + KV_LIBRARY_SUFFIX, error);
  ASSERT_TRUE(library) << error;
  module = HostedModule::make(*library, error);
  ASSERT_TRUE(module) << error;
  ASSERT_TRUE(module->setTracing(true));
  module->describePins();
  const std::vector<std::string> before = module->trace();
  ASSERT_GT(before.size(), 1u);

  engine = std::make_unique<RealTimeEngine>(*module);
  EXPECT_FALSE(module->isTracing());
  EXPECT_FALSE(module->setTracing(true));
  engine->start(48000.0f, 64);
  EXPECT_FALSE(module->setTracing(true));
  engine->setSetting(6, 40);
  block(0, 64, {{0, kvmidi::noteOnMessage(0, 60, 100)}, {10, kvmidi::noteOffMessage(0, 60)}});
  EXPECT_FALSE(written.empty());
  EXPECT_FALSE(module->isTracing());
  EXPECT_EQ(module->trace(), before);

  engine.reset();
  EXPECT_TRUE(module->setTracing(true));
  module->sendMidi(0, kvmidi::noteOnMessage(0, 60, 100));
  EXPECT_GT(module->trace().size(), before.size());
}

TEST_F(Engine, PortsAreTheMidiPinsInTableOrder) {
  make("rv_Keyrange");
  EXPECT_EQ(engine->inputPins(), (std::vector<int32_t>{0}));
  EXPECT_EQ(engine->outputPins(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

// rv_Solonote's note-on 5 frames after its cause lands in the block that
// covers that frame, at exactly that frame, whatever the block size.
TEST_F(Engine, ADelayedNoteOnCrossesIntoTheBlockThatCoversIt) {
  for (const uint32_t frames : {1u, 3u, 7u, 64u}) {
    SCOPED_TRACE(frames);
    make("rv_Solonote");
    written.clear();
    const uint32_t start = 1000;
    const uint32_t pressAt = start + frames - 1;  // the block's last frame
    for (uint32_t first = start; first < pressAt + 10; first += frames) {
      std::vector<std::pair<uint32_t, MidiMessage>> events;
      if (pressAt >= first && pressAt < first + frames)
        events.push_back({pressAt - first, kvmidi::noteOnMessage(0, 60, 100)});
      block(first, frames, events);
    }
    EXPECT_EQ(written, (std::vector<Written>{{0, pressAt + 5, kvmidi::noteOnMessage(0, 60, 100)}}));
  }
}

TEST_F(Engine, SettingsChangeBetweenBlocks) {
  make("rv_Keyrange");
  const int32_t boundD = 9;  // description index of "D"
  // Note 70 pressed in one block and released in the next, each time.
  block(0, 64, {{0, kvmidi::noteOnMessage(0, 70, 1)}});
  engine->setSetting(boundD, 70);
  block(64, 64, {{0, kvmidi::noteOffMessage(0, 70)}, {1, kvmidi::noteOnMessage(0, 70, 2)}});
  ASSERT_TRUE(engine->queueSetting(boundD, 72));
  block(128, 64, {{0, kvmidi::noteOffMessage(0, 70)}, {1, kvmidi::noteOnMessage(0, 70, 3)}});
  EXPECT_EQ(written, (std::vector<Written>{{3, 0, kvmidi::noteOnMessage(0, 70, 1)},
                                           {3, 64, kvmidi::noteOffMessage(0, 70)},
                                           {4, 65, kvmidi::noteOnMessage(0, 70, 2)},
                                           {4, 128, kvmidi::noteOffMessage(0, 70)},
                                           {3, 129, kvmidi::noteOnMessage(0, 70, 3)}}));
}

TEST_F(Engine, OnlyWellFormedMessagesReachTheModule) {
  make("rv_Solonote");
  const std::vector<std::vector<uint8_t>> events = {{0x90, 0xA0, 0x64},       {0xE0},
                                                    {0xF0, 0x01, 0xF7},       {0x3C},
                                                    {0x90, 0x3C, 0x64, 0x00}, {0x90, 0x3C, 0x64}};
  engine->beginBlock(0, 64);
  for (const auto& bytes : events) engine->input(0, bytes.data(), bytes.size());
  engine->endBlock([&](size_t port, uint32_t offset, MidiMessage message) {
    written.push_back({port, offset, message});
    return true;
  });
  EXPECT_EQ(written, (std::vector<Written>{{0, 5, kvmidi::noteOnMessage(0, 60, 100)}}));
  EXPECT_EQ(engine->malformed().total(), 5u);
  EXPECT_EQ(engine->malformed().count(kvhost::MidiDefect::truncated), 1u);
  EXPECT_EQ(engine->malformed().count(kvhost::MidiDefect::dataOver127), 1u);
}

// A note-off that finds the port buffer full stays due until one fits; a
// note-on that did not fit never counts as sounding.
TEST_F(Engine, ReleaseKeepsWhatDidNotFitForTheNextBlock) {
  make("rv_Keyrange");
  block(0, 64,
        {{0, kvmidi::noteOnMessage(0, 20, 1)},
         {1, kvmidi::noteOnMessage(0, 40, 1)},
         {2, kvmidi::noteOnMessage(0, 90, 1)}},
        2);
  EXPECT_EQ(engine->unwritten(), 1u);
  written.clear();
  size_t room = 1;
  auto write = [&](size_t port, uint32_t offset, MidiMessage message) {
    if (room == 0) return false;
    --room;
    written.push_back({port, offset, message});
    return true;
  };
  EXPECT_FALSE(engine->releaseSounding(63, write));
  room = 8;
  EXPECT_TRUE(engine->releaseSounding(0, write));
  EXPECT_EQ(written, (std::vector<Written>{{0, 63, kvmidi::noteOffMessage(0, 20)},
                                           {1, 0, kvmidi::noteOffMessage(0, 40)}}));
  EXPECT_TRUE(engine->releaseSounding(0, write));
}

// An All Notes Off or All Sound Off on the input ends every note left
// sounding on any port, on every channel, at its frame and before what the
// module makes of the controller (rv_Keyrange sends it to every zone,
// rv_Sixteenway to its channel's output, rv_Solonote drops it).
TEST_F(Engine, APanicEndsEveryNoteOnEveryPort) {
  using kvmidi::channelMessage;
  using kvmidi::noteOffMessage;
  using kvmidi::noteOnMessage;
  struct Case {
    const char* module;
    std::vector<std::pair<uint32_t, MidiMessage>> played;  // in the first block
    MidiMessage panic;                                     // at frame 67
    std::vector<Written> expected;                         // from the second block
  };
  const MidiMessage allNotesOff = channelMessage(kvmidi::controlChange, 0, 123);
  const MidiMessage allSoundOff = channelMessage(kvmidi::controlChange, 15, 120);
  const std::vector<Case> cases = {
      {"rv_Keyrange",
       {{0, noteOnMessage(0, 24, 90)},
        {1, noteOnMessage(1, 50, 90)},
        {2, noteOnMessage(0, 80, 90)},
        {3, noteOnMessage(0, 81, 90)},
        {4, noteOffMessage(0, 81)}},
       allNotesOff,
       {{0, 67, noteOffMessage(0, 24)},
        {2, 67, noteOffMessage(1, 50)},
        {4, 67, noteOffMessage(0, 80)},
        {0, 67, allNotesOff},
        {1, 67, allNotesOff},
        {2, 67, allNotesOff},
        {3, 67, allNotesOff},
        {4, 67, allNotesOff}}},
      {"rv_Sixteenway",
       {{0, noteOnMessage(3, 60, 90)}, {1, noteOnMessage(9, 61, 90)}},
       allSoundOff,
       {{3, 67, noteOffMessage(0, 60)},
        {9, 67, noteOffMessage(0, 61)},
        {15, 67, channelMessage(kvmidi::controlChange, 0, 120)}}},
      {"rv_Solonote",
       {{0, noteOnMessage(0, 60, 90)}},
       allNotesOff,
       {{0, 67, noteOffMessage(0, 60)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    make(c.module);
    written.clear();
    block(0, 64, c.played);
    written.clear();
    block(64, 64, {{3, c.panic}});
    EXPECT_EQ(written, c.expected);
    // Nothing is left to end.
    written.clear();
    engine->releaseSounding(0, [&](size_t port, uint32_t offset, MidiMessage message) {
      written.push_back({port, offset, message});
      return true;
    });
    EXPECT_TRUE(written.empty());
  }
}

// A block played straight, as the LV2 plug-ins play theirs: `write` sees
// each message while the input that caused it is delivered.
struct Session {
  std::unique_ptr<ModuleLibrary> library;
  std::unique_ptr<HostedModule> module;
  std::unique_ptr<RealTimeEngine> engine;
  std::vector<Written> written;

  explicit Session(const std::string& name) {
    std::string error;
    library =
        ModuleLibrary::load(std::string(KV_MODULE_DIR) + "/" + name + KV_LIBRARY_SUFFIX, error);
    if (!library) return;
    module = HostedModule::make(*library, error);
    engine = std::make_unique<RealTimeEngine>(*module);
    engine->start(48000.0f, 64);
  }
  ~Session() {
    engine.reset();
    module.reset();
  }

  // One block, straight or queued, with room for `room` messages.
  void block(bool straight, uint32_t first, uint32_t frames,
             const std::vector<std::pair<uint32_t, MidiMessage>>& events, size_t room) {
    auto write = [&, first](size_t port, uint32_t offset, MidiMessage message) {
      if (room == 0) return false;
      --room;
      written.push_back({port, first + offset, message});
      return true;
    };
    if (straight) {
      RealTimeEngine::Writer writer(write);
      engine->beginBlock(first, frames, writer);
      for (const auto& [offset, message] : events) engine->input(offset, message);
      engine->endBlock(writer);
    } else {
      engine->beginBlock(first, frames);
      for (const auto& [offset, message] : events) engine->input(offset, message);
      engine->endBlock(write);
    }
  }
};

// A random performance: notes on four channels (rv_Solonote's chords and
// quick taps among them), controllers with the odd panic, pitch bend,
// program changes and clock, in frame order.
std::vector<std::pair<uint32_t, MidiMessage>> performance(uint32_t seed, uint32_t frames) {
  uint32_t state = seed;
  auto below = [&](uint32_t bound) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % bound;
  };
  std::vector<std::pair<uint32_t, MidiMessage>> events;
  for (uint32_t frame = below(4); frame < frames; frame += below(4)) {
    const uint32_t channel = below(4);
    const uint32_t roll = below(100);
    MidiMessage message = 0;
    if (roll < 35)
      message = kvmidi::noteOnMessage(channel, 30 + below(60), below(3) == 0 ? 0 : 1 + below(126));
    else if (roll < 65)
      message = kvmidi::noteOffMessage(channel, 30 + below(60));
    else if (roll < 80)
      message = kvmidi::channelMessage(kvmidi::controlChange, channel,
                                       below(20) == 0 ? kvmidi::allNotesOff : below(100), 64);
    else if (roll < 90)
      message = kvmidi::pitchBendMessage(channel, static_cast<int32_t>(below(16384)) - 8192);
    else if (roll < 95)
      message = kvmidi::channelMessage(kvmidi::programChange, channel, below(128));
    else
      message = kvmidi::timingClock;
    events.push_back({frame, message});
  }
  return events;
}

// Played straight, every block gives what the queued block gives: the same
// messages at the same frames in the same order, the same refused for want
// of room, the same notes left sounding (and ended by a stop), with
// rv_Solonote's note-ons 5 frames on crossing blocks of every size.
TEST(RealTimeEngineStraight, WritesWhatTheQueuedBlockWrites) {
  for (const char* name : {"rv_Solonote", "rv_Keyrange", "rv_Sixteenway"}) {
    for (const uint32_t frames : {1u, 3u, 7u, 64u}) {
      for (const size_t room : {size_t{2}, SIZE_MAX}) {
        SCOPED_TRACE(std::string(name) + ", blocks of " + std::to_string(frames) + ", room " +
                     std::to_string(room));
        Session straight(name), queued(name);
        ASSERT_TRUE(straight.engine && queued.engine);
        const auto events = performance(frames * 7919u + static_cast<uint32_t>(room % 97), 4000);
        size_t next = 0;
        for (uint32_t first = 100; first < 4100 + frames; first += frames) {
          std::vector<std::pair<uint32_t, MidiMessage>> inBlock;
          for (; next < events.size() && events[next].first + 100 < first + frames; ++next)
            inBlock.push_back({events[next].first + 100 - first, events[next].second});
          straight.block(true, first, frames, inBlock, room);
          queued.block(false, first, frames, inBlock, room);
        }
        ASSERT_FALSE(queued.written.empty());
        EXPECT_EQ(straight.written, queued.written);
        EXPECT_EQ(straight.engine->unwritten(), queued.engine->unwritten());
        EXPECT_EQ(straight.engine->dropped(), queued.engine->dropped());
        for (Session* session : {&straight, &queued}) {
          session->written.clear();
          session->engine->releaseSounding(0, [&](size_t port, uint32_t, MidiMessage message) {
            session->written.push_back({port, 0, message});
            return true;
          });
        }
        EXPECT_EQ(straight.written, queued.written);
      }
    }
  }
}

// What the module sends for the frame the input has reached is written
// before input() returns; what it sends for a later frame (rv_Solonote's
// note-on 5 frames on, and the note-off of a note taken over before its
// note-on went out) waits until the input reaches that frame and goes out
// before what is sent there. Input comes in frame order within the block:
// one for an earlier offset is taken at the one before it, and one beyond
// the block at its last frame.
TEST(RealTimeEngineStraight, WritesAsTheInputGoes) {
  using kvmidi::noteOffMessage;
  using kvmidi::noteOnMessage;
  Session solonote("rv_Solonote");
  ASSERT_TRUE(solonote.engine);
  std::vector<Written> seen;
  RealTimeEngine::Writer writer([&](size_t port, uint32_t offset, MidiMessage message) {
    seen.push_back({port, offset, message});
    return true;
  });
  RealTimeEngine& engine = *solonote.engine;
  engine.beginBlock(0, 64, writer);
  engine.input(10, noteOnMessage(0, 60, 100));
  engine.input(12, noteOnMessage(0, 64, 90));
  EXPECT_TRUE(seen.empty());
  engine.input(15, noteOffMessage(0, 64));
  EXPECT_EQ(seen, (std::vector<Written>{{0, 15, noteOnMessage(0, 60, 100)},
                                        {0, 15, noteOffMessage(0, 60)}}));
  engine.input(3, noteOnMessage(1, 70, 80));  // before 15: taken at 15
  engine.input(200, noteOffMessage(1, 70));   // beyond the block: at 63
  const std::vector<Written> block = {
      {0, 15, noteOnMessage(0, 60, 100)}, {0, 15, noteOffMessage(0, 60)},
      {0, 17, noteOnMessage(0, 64, 90)},  {0, 17, noteOffMessage(0, 64)},
      {0, 20, noteOnMessage(0, 60, 100)}, {0, 20, noteOffMessage(0, 60)},
      {0, 20, noteOnMessage(1, 70, 80)},  {0, 63, noteOffMessage(1, 70)}};
  EXPECT_EQ(seen, block);
  engine.endBlock(writer);
  EXPECT_EQ(seen, block) << "the last note-on, due at 68, waits for the next block";
  RealTimeEngine::Writer next([&](size_t port, uint32_t offset, MidiMessage message) {
    seen.push_back({port, 64 + offset, message});
    return true;
  });
  engine.beginBlock(64, 64, next);
  engine.endBlock(next);
  ASSERT_EQ(seen.size(), block.size() + 1);
  EXPECT_EQ(seen.back(), (Written{0, 68, noteOnMessage(1, 60, 100)}));
}

}  // namespace

// The order in which kvhost live writes what a module sends: the cases a JACK
// session with the real modules never reaches (a frame already past, full
// buffers, the frame clock wrapping), driven through the scheduler itself.
#include <gtest/gtest.h>

#include <vector>

#include "midi.h"
#include "output_scheduler.h"

namespace {

using kvhost::OutMessage;
using kvhost::OutputScheduler;

// Table positions 1 and 2 are output ports 0 and 1; position 0 is an input.
const std::vector<int32_t> kPorts = {-1, 0, 1};

struct Scheduled {
  int32_t port;
  uint32_t offset;
  MidiMessage message;
  bool operator==(const Scheduled&) const = default;
};

std::vector<Scheduled> cycle(OutputScheduler& scheduler) {
  size_t count = 0;
  const OutMessage* out = scheduler.sortCycle(count);
  std::vector<Scheduled> written;
  for (size_t i = 0; i < count; ++i)
    written.push_back({out[i].port, out[i].offset, out[i].message});
  return written;
}

constexpr MidiMessage note(uint32_t number) { return kvmidi::noteOnMessage(0, number, 100); }

// Ports are written apart, so only each port's order matters: by frame, then
// send order.
TEST(OutputScheduler, OrdersByFrameThenSendOrder) {
  OutputScheduler scheduler(kPorts, 16, 16);
  scheduler.beginCycle(1000, 64);
  scheduler.received(2, note(1), 1010);
  scheduler.received(1, note(2), 1020);
  scheduler.received(1, note(3), 1005);
  scheduler.received(1, note(4), 1020);  // same frame as note 2: after it
  scheduler.received(0, note(5), 1001);  // through the input pin: not written
  EXPECT_EQ(cycle(scheduler),
            (std::vector<Scheduled>{
                {0, 5, note(3)}, {1, 10, note(1)}, {0, 20, note(2)}, {0, 20, note(4)}}));
}

// A module that sends its messages for ever earlier frames is put in order
// too (the worst case for the insertion that suits the usual nearly sorted
// cycle).
TEST(OutputScheduler, ReversedCycleIsSorted) {
  OutputScheduler scheduler(kPorts, 512, 16);
  scheduler.beginCycle(0, 512);
  for (uint32_t n = 0; n < 500; ++n)
    scheduler.received(1 + static_cast<int32_t>(n % 2), note(n % 128),
                       static_cast<int32_t>(499 - n));
  const std::vector<Scheduled> written = cycle(scheduler);
  ASSERT_EQ(written.size(), 500u);
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i].offset, i);
}

TEST(OutputScheduler, PastFramesLeaveAtOnceAndLaterOnesWaitForTheirCycle) {
  OutputScheduler scheduler(kPorts, 16, 16);
  scheduler.beginCycle(1000, 64);
  scheduler.received(1, note(1), 990);   // already past: offset 0
  scheduler.received(1, note(2), 1066);  // the next cycle
  scheduler.received(1, note(3), 1200);  // two cycles on
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 0, note(1)}}));

  scheduler.beginCycle(1064, 64);
  // Sent now for an earlier frame than the one waiting: it goes first.
  scheduler.received(1, note(4), 1065);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 1, note(4)}, {0, 2, note(2)}}));

  // A cycle that starts late takes what waited for a frame now past at 0.
  scheduler.beginCycle(1256, 64);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 0, note(3)}}));
  EXPECT_EQ(scheduler.dropped(), 0u);
}

TEST(OutputScheduler, FramesAcrossTheWrapOfTheFrameClock) {
  OutputScheduler scheduler(kPorts, 16, 16);
  scheduler.beginCycle(0xFFFFFFF0u, 64);
  scheduler.received(1, note(1), 5);    // 21 frames into the cycle
  scheduler.received(1, note(2), -20);  // 4 frames before it: past
  scheduler.received(1, note(3), 60);   // the next cycle
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 0, note(2)}, {0, 21, note(1)}}));
  scheduler.beginCycle(0x30u, 64);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 12, note(3)}}));
}

TEST(OutputScheduler, FullBuffersDropTheNewestAndCountIt) {
  OutputScheduler scheduler(kPorts, 2, 2);
  scheduler.beginCycle(0, 64);
  for (uint32_t n = 1; n <= 3; ++n) scheduler.received(1, note(n), static_cast<int32_t>(n));
  for (uint32_t n = 4; n <= 6; ++n) scheduler.received(2, note(n), 100);
  EXPECT_EQ(scheduler.dropped(), 2u);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 1, note(1)}, {0, 2, note(2)}}));
  scheduler.beginCycle(64, 64);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{1, 36, note(4)}, {1, 36, note(5)}}));

  // Messages that waited fill the cycle they fall in before the module sends.
  scheduler.received(1, note(7), 200);
  scheduler.received(1, note(8), 200);
  scheduler.beginCycle(192, 64);
  scheduler.received(1, note(9), 192);  // the cycle is full already
  EXPECT_EQ(scheduler.dropped(), 3u);
  EXPECT_EQ(cycle(scheduler), (std::vector<Scheduled>{{0, 8, note(7)}, {0, 8, note(8)}}));
}

// The note-offs of a stop through port buffers with room for a few messages
// a cycle, as the live host sends them (each one written is recorded back
// into the notes it releases): every sounding note gets exactly one, spread
// over as many calls as it takes, and released notes get none.
TEST(SoundingNotes, ReleaseSpreadsOverCallsAndSkipsNone) {
  using kvhost::SoundingNotes;
  SoundingNotes notes(2);
  std::vector<MidiMessage> want;
  for (uint32_t n = 60; n < 72; ++n) notes.written(0, kvmidi::noteOnMessage(0, n, 90));
  notes.written(0, kvmidi::noteOffMessage(0, 61));     // released
  notes.written(0, kvmidi::noteOnMessage(0, 62, 0));   // released by velocity 0
  notes.written(0, kvmidi::noteOnMessage(9, 127, 1));  // another channel
  notes.written(1, kvmidi::noteOnMessage(0, 60, 90));  // another port
  notes.written(0, kvmidi::channelMessage(kvmidi::controlChange, 0, 60, 1));  // not a note
  for (uint32_t n = 60; n < 72; ++n)
    if (n != 61 && n != 62) want.push_back(kvmidi::noteOffMessage(0, n));
  want.push_back(kvmidi::noteOffMessage(9, 127));

  for (const size_t room : {size_t{1}, size_t{3}, size_t{100}}) {
    SoundingNotes copy = notes;
    std::vector<MidiMessage> sent;
    size_t calls = 0;
    bool done = false;
    while (!done && calls < 100) {
      ++calls;
      size_t left = room;
      done = copy.release(0, [&](MidiMessage noteOff) {
        if (left == 0) return false;
        --left;
        sent.push_back(noteOff);
        copy.written(0, noteOff);
        return true;
      });
    }
    EXPECT_EQ(sent, want) << "room " << room;
    EXPECT_EQ(calls, (want.size() + room - 1) / room) << "room " << room;
    EXPECT_TRUE(copy.release(0, [](MidiMessage) { return false; })) << "room " << room;
    EXPECT_FALSE(copy.release(1, [](MidiMessage) { return false; })) << "port 1 untouched";
  }
}

}  // namespace

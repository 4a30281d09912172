// engine.readFile() gives a file's messages and notes as the page draws and
// plays them: times by the tempo map, running status read, notes paired per
// key and channel in the order they began; on the example songs and on the
// files processFile writes, the times and bytes kvhost run lists; for bad
// input kvhost's one line.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  engine, exampleSong, exampleSongs, join, kvhost, kvhostError, parseListing, withFolder, writeFileSync,
} from "./helpers.mjs";

const text = (s) => new TextEncoder().encode(s);
const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const chunk = (id, body) => [...text(id), ...u32(body.length), ...body];
const header = (tracks, division = [1, 0xe0]) => chunk("MThd", [0, 1, 0, tracks, ...division]);
const smf = (division, ...tracks) =>
  Uint8Array.from([...header(tracks.length, division), ...tracks.flatMap((t) => chunk("MTrk", t))]);

// Times to the nanosecond, so that a tempo map's rounding does not count.
const ns = (t) => (t === null ? null : Math.round(t * 1e9) / 1e9);
const plain = ({ messages, notes }) => ({
  messages: messages.map((m) => [ns(m.time), ...m.bytes]),
  notes: notes.map((n) => [ns(n.start), ns(n.end), n.note, n.velocity, n.channel]),
});

test("times by the tempo map, running status, and notes paired per key in the order they began", async () => {
  const e = await engine();
  // 96 ticks a quarter, 120 bpm (no tempo event) until tick 192, then 240 bpm.
  const conductor = [0x60, 0xb0, 10, 64, 0x60, 0xff, 0x51, 3, 0x03, 0xd0, 0x90, 0, 0xff, 0x2f, 0];
  const notes = [
    0, 0xff, 0x03, 4, ...text("keys"),
    0, 0x90, 60, 100, 0, 64, 90, // running status
    0x30, 60, 0, // a note-on of velocity 0 ends C4
    0x30, 0x80, 64, 0,
    0x60, 0xf0, 2, 0x7e, 0xf7, // system exclusive, skipped
    0, 0x91, 60, 80, 0, 0x90, 60, 70,
    0x30, 60, 50, // a second C4 on the first one's channel while it sounds
    0x30, 0x80, 60, 0, 0x30, 60, 0, // each ends one of them, the oldest first
    0, 0xb0, 7, 100,
    0x30, 0x81, 60, 0,
    0, 0x90, 72, 60, // never ended
    0, 0xc0, 5,
    0, 0xff, 0x2f, 0,
  ];
  const read = e.readFile(smf([0, 96], conductor, notes));
  assert.deepEqual(plain(read), {
    messages: [
      [0, 0x90, 60, 100], [0, 0x90, 64, 90], [0.25, 0x90, 60, 0],
      [0.5, 0xb0, 10, 64], [0.5, 0x80, 64, 0], // a tick's ties track after track
      [1, 0x91, 60, 80], [1, 0x90, 60, 70], [1.125, 0x90, 60, 50],
      [1.25, 0x80, 60, 0], [1.375, 0x80, 60, 0], [1.375, 0xb0, 7, 100],
      [1.5, 0x81, 60, 0], [1.5, 0x90, 72, 60], [1.5, 0xc0, 5],
    ],
    notes: [
      [0, 0.25, 60, 100, 0], [0, 0.5, 64, 90, 0],
      [1, 1.5, 60, 80, 1], [1, 1.25, 60, 70, 0], [1.125, 1.375, 60, 50, 0],
      [1.5, null, 72, 60, 0],
    ],
  });
  assert.ok(read.messages.every((m) => m.bytes instanceof Uint8Array));

  // A text event list: its well-formed messages by timestamp, at the sample rate given.
  const list = text("22050 note-off C4\n0 note-on C4 velocity 90 channel 3\n10 raw 0xF0\n-2205 control-change 7 value 1\n");
  assert.deepEqual(plain(e.readFile(list, { sampleRate: 22050 })), {
    messages: [[-0.1, 0xb0, 7, 1], [0, 0x92, 60, 90], [1, 0x80, 60, 0]],
    notes: [[0, null, 60, 90, 2]],
  });
  assert.deepEqual(e.readFile(new Uint8Array(0)),
    { messages: [], notes: [], bars: [{ time: 0, number: 1, beats: 4, beatUnit: 4 }] });
});

test("bars from the time signatures and the tempo map, up to the first bar the song does not reach", async () => {
  const e = await engine();
  // A track from [tick, ...event] rows in tick order.
  const track = (...rows) => {
    const bytes = [];
    let last = 0;
    for (const [tick, ...event] of rows) {
      for (let delta = tick - last, shift = 21; shift >= 0; shift -= 7)
        if (delta >> shift || shift === 0) bytes.push(((delta >> shift) & 0x7f) | (shift ? 0x80 : 0));
      bytes.push(...event);
      last = tick;
    }
    return [...bytes, 0, 0xff, 0x2f, 0];
  };
  const meter = (tick, beats, power) => [tick, 0xff, 0x58, 4, beats, power, 24, 8];
  const tempo = (tick, micros) => [tick, 0xff, 0x51, 3, (micros >> 16) & 255, (micros >> 8) & 255, micros & 255];
  const note = (from, to) => [[from, 0x90, 60, 100], [to, 0x80, 60, 0]];
  const cases = [
    // [what, file, bars as [seconds, number, "beats/beat unit"]]
    ["none given: 4/4 at 120 bpm", smf([0, 96], track(...note(0, 216))), [[0, 1, "4/4"], [2, 2, "4/4"]]],
    ["3/4, the tempo halved inside bar 1, 6/8 from inside bar 2",
      smf([0, 96], track(meter(0, 3, 2), tempo(144, 1000000), meter(384, 6, 3)), track(...note(0, 480))),
      [[0, 1, "3/4"], [2.25, 2, "3/4"], [3.25, 3, "6/8"], [6.25, 4, "6/8"]]],
    ["two on one tick, the last taking effect; one of no beats passed over",
      smf([0, 96], track(meter(0, 2, 2), meter(0, 5, 2), meter(480, 0, 2)), track(...note(0, 576))),
      [[0, 1, "5/4"], [2.5, 2, "5/4"], [5, 3, "5/4"]]],
    ["SMPTE frames (25 a second, 40 ticks each): a quarter is half a second",
      smf([0xe7, 40], track(meter(0, 3, 2), ...note(0, 2000))), [[0, 1, "3/4"], [1.5, 2, "3/4"], [3, 3, "3/4"]]],
    ["a text event list: 4/4 at 120 bpm", text("0 note-on C4\n88200 note-off C4\n"), [[0, 1, "4/4"], [2, 2, "4/4"]]],
    ["no message: bar 1 alone", smf([0, 96], track(meter(0, 7, 3))), [[0, 1, "7/8"]]],
  ];
  for (const [what, file, expected] of cases) {
    const bars = e.readFile(file).bars.map((b) => [ns(b.time), b.number, `${b.beats}/${b.beatUnit}`]);
    assert.deepEqual(bars, expected, what);
  }
  // A bar of a 64th note, one tick a quarter: 10000 bars at most, the song's 16000 cut short.
  const many = e.readFile(smf([0, 1], track(meter(0, 1, 6), ...note(0, 1000)))).bars;
  assert.deepEqual([many.length, many.at(-1).number, ns(many.at(-1).time)], [10000, 10000, ns(9999 / 32)]);
});

test("the example songs and the files processFile writes read as kvhost run lists them", async () => {
  const e = await engine();
  // rv_Sixteenway keeping channels sends every message on as it came, each through its channel's pin.
  const samples = (messages) => messages.map((m) => ({ timestamp: Math.round(m.time * 44100), bytes: [...m.bytes] }));
  for (const name of exampleSongs) {
    const song = exampleSong(name);
    const listed = withFolder((folder) => {
      writeFileSync(join(folder, name), song);
      const run = kvhost(["run", "rv_Sixteenway", name, "--set", "Mode=Keep"], { cwd: folder });
      assert.equal(run.status, 0, run.stderr);
      return parseListing(run.stdout);
    });
    assert.deepEqual(samples(e.readFile(song).messages), listed.map(({ timestamp, bytes }) => ({ timestamp, bytes })), name);
    for (const { pin, midiFileBytes } of e.processFile("rv_Sixteenway", { Mode: "Keep" }, song)) {
      assert.deepEqual(samples(e.readFile(midiFileBytes).messages),
        listed.filter((m) => m.pin === pin).map(({ timestamp, bytes }) => ({ timestamp, bytes })), `${name} ${pin}`);
    }
  }
});

test("bad input gives the line kvhost prints for it; arguments of the wrong kind are refused", async () => {
  const e = await engine();
  const song = exampleSong("two-hands.mid");
  const cases = [
    // [file name, bytes]
    ["cut.mid", song.subarray(0, song.length - 20)],
    ["header.mid", Uint8Array.from(header(1))],
    ["huge-chunk.mid", Uint8Array.from([...header(1), ...text("MTrk"), 0x7f, 0xff, 0xff, 0xff, 0])],
    ["no-status.mid", smf([1, 0xe0], [0, 60, 100])],
    ["long-delta.mid", smf([1, 0xe0], [0xff, 0xff, 0xff, 0xff, 0x7f, 0x90, 60, 100])],
    ["tempo.mid", smf([1, 0xe0], [0, 0xff, 0x51, 2, 0x07, 0xa1])],
    ["data-byte.mid", smf([1, 0xe0], [0, 0x90, 60, 0xc0])],
    ["notes.txt", text("hello world\n")],
  ];
  for (const [name, bytes] of cases) {
    const expected = withFolder((folder) => {
      writeFileSync(join(folder, name), bytes);
      return kvhostError(kvhost(["run", "rv_Solonote", name, "-o", "out.mid"], { cwd: folder }));
    });
    assert.throws(() => e.readFile(bytes, { name }), { message: expected }, name);
  }
  assert.throws(() => e.readFile(song.subarray(0, 30)), { message: /^input: truncated MIDI file/ });
  assert.throws(() => e.readFile("MThd"), TypeError);
  assert.throws(() => e.readFile(song, { sampleRate: 0 }), RangeError);
  // The engine goes on after each.
  assert.equal(e.readFile(song.buffer).messages.length, 36);
});

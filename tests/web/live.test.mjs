// engine.live(): a module played message by message gives what `kvhost run`
// gives for the same messages at the same times, each output at its own
// time; malformed input is dropped and counted; settings change while it
// plays, and notes held across a change end where they began; stop() ends
// every note left sounding.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  engine, exampleSongs, join, kvhost, kvhostError, parseListing, root, setArgs, settingCases,
} from "./helpers.mjs";

const rate = 48000;

// Every channel message of a song as a text event list at 48 kHz:
// rv_Sixteenway keeping the channels passes them all, in the song's order.
function songAsEventList(song) {
  const run = kvhost(["run", "rv_Sixteenway", join(root, "examples/midi", song), "--set", "Mode=Keep",
    "--sample-rate", String(rate)]);
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

// Tight timing: a chord on one frame, a tap shorter than rv_Solonote's 5
// frames, notes on several channels, a release on another channel than its
// press, and a controller. Written as kvhost run lists messages, which is
// also an event list it reads.
const phrase = [
  '0 0 "in" note-on C4 velocity 100 channel 1',
  '0 0 "in" note-on E4 velocity 90 channel 1',
  '0 0 "in" note-on G4 velocity 80 channel 1',
  '2 0 "in" note-off E4 velocity 0 channel 1',
  '3 0 "in" note-on C5 velocity 70 channel 2',
  '4 0 "in" note-off C5 velocity 0 channel 2',
  '10 0 "in" control-change 7 value 90 channel 3',
  '100 0 "in" note-on A2 velocity 60 channel 10',
  '101 0 "in" note-off G4 velocity 0 channel 5',
  '480 0 "in" note-off C4 velocity 0 channel 1',
  '480 0 "in" note-off A2 velocity 0 channel 10',
  '1000 0 "in" note-on D3 velocity 50 channel 16',
  '48000 0 "in" note-off D3 velocity 0 channel 16',
].join("\n") + "\n";

// Plays an event list (as kvhost run lists messages) through a live player
// from `startMs`; what it sends as kvhost lists it: {timestamp in frames,
// pin, bytes}.
function playLive(e, module, settings, eventList, startMs) {
  const player = e.live(module, settings, { sampleRate: rate });
  const out = [];
  player.onMessage(({ pin, bytes, timeMs }) =>
    out.push({ timestamp: Math.round((timeMs - startMs) * rate / 1000), pin, bytes: [...bytes] }));
  for (const input of parseListing(eventList)) {
    player.send(input.bytes, startMs + input.timestamp * 1000 / rate);
  }
  return { player, out };
}

// In time order; messages of one time stay in the order they were sent.
const byTime = (messages) => messages.map((m, i) => [m, i])
  .sort(([a, i], [b, j]) => a.timestamp - b.timestamp || i - j).map(([m]) => m);

test("live gives kvhost run's messages at kvhost run's times", async (t) => {
  const e = await engine();
  const inputs = [["phrase", phrase], ...exampleSongs.map((song) => [song, songAsEventList(song)])];
  for (const [module, settings] of settingCases) {
    for (const [name, eventList] of inputs) {
      await t.test(`${module} ${JSON.stringify(settings)} ${name}`, () => {
        const run = kvhost(["run", module, "-", "--sample-rate", String(rate), ...setArgs(settings)],
          { input: eventList });
        assert.equal(run.status, 0, run.stderr);
        const expected = byTime(parseListing(run.stdout));
        const { player, out } = playLive(e, module, settings, eventList, 1234.5);
        assert.deepEqual(byTime(out), expected);
        assert.ok(expected.length > 0);
        player.stop();
      });
    }
  }
});

test("a message a module sends later keeps its offset from its input", async () => {
  const player = (await engine()).live("rv_Solonote");
  const out = [];
  player.onMessage((message) => out.push(message));
  player.send([0x90, 60, 100], 1234.5);
  player.send(new Uint8Array([0x90, 64, 100]), 2000.25);
  assert.deepEqual(out.map((m) => [m.pin, [...m.bytes], m.timeMs]), [
    ["MIDI Out", [0x90, 60, 100], 1234.5 + 5 * 1000 / 48000],
    ["MIDI Out", [0x80, 60, 0], 2000.25],
    ["MIDI Out", [0x90, 64, 100], 2000.25 + 5 * 1000 / 48000],
  ]);
  player.stop();
});

test("only well-formed messages reach the module; the rest are counted by reason", async () => {
  const player = (await engine()).live("rv_Sixteenway", { Mode: "Keep" });
  const out = [];
  player.onMessage(({ bytes }) => out.push([...bytes]));
  const malformed = [
    [[0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7], "system exclusive"],
    [[0x3c, 0x64], "stray data"],
    [[0xf4], "undefined status"],
    [[0x90, 0x3c], "truncated"],
    [[0x90, 0x3c, 0x80], "data byte over 127"],
    [[0x90, 0x3c, 0x64, 0x00], "over-long"],
    [new Uint8Array(1000).fill(0x7f, 1).fill(0x91, 0, 1), "over-long"],
    [[], "empty"],
  ];
  let time = 0;
  for (const [bytes] of malformed) player.send(bytes, time++);
  assert.deepEqual(out, []);
  player.send([0xc2, 0x05], time++);  // a program change: one data byte, well-formed
  player.send([0x92, 0x3c, 0x64], time++);
  assert.deepEqual(out, [[0xc2, 0x05], [0x92, 0x3c, 0x64]]);
  const reasons = {};
  for (const [, reason] of malformed) reasons[reason] = (reasons[reason] ?? 0) + 1;
  assert.deepEqual(player.dropped(), {
    total: malformed.length,
    reasons,
    summary: "8 malformed MIDI messages dropped (1 empty, 1 system exclusive, 1 stray data, " +
      "1 undefined status, 1 truncated, 2 over-long, 1 data byte over 127)",
    lost: 0,
  });
  player.stop();
  assert.equal(player.dropped().total, malformed.length, "the counts outlive the player");
});

test("a setting changed while keys are held holds for the keys pressed next; held notes end where they began", async () => {
  const e = await engine();
  const listen = (player) => {
    const out = [];
    player.onMessage(({ pin, bytes }) => out.push([pin, [...bytes]]));
    return out;
  };

  const keyrange = e.live("rv_Keyrange", { B: "50" });
  const zones = listen(keyrange);
  keyrange.send([0x90, 40, 100], 0);  // A = 36 <= 40 < B = 50: Zone 2
  keyrange.set("A", 41);
  keyrange.send([0x90, 39, 100], 1);  // pressed under the new bounds: Zone 1
  keyrange.send([0x80, 40, 0], 2);    // held across the change: Zone 2
  keyrange.send([0x90, 39, 0], 3);    // a velocity-0 release, forwarded as it came
  assert.deepEqual(zones, [["Zone 2", [0x90, 40, 100]], ["Zone 1", [0x90, 39, 100]],
    ["Zone 2", [0x80, 40, 0]], ["Zone 1", [0x90, 39, 0]]]);
  keyrange.stop();

  const sixteenway = e.live("rv_Sixteenway");
  const channels = listen(sixteenway);
  sixteenway.send([0x93, 60, 100], 0);  // Force: on channel 1
  sixteenway.set("Mode", "Keep");
  sixteenway.send([0x83, 60, 0], 1);    // ends on channel 1, where it began
  sixteenway.send([0x93, 62, 100], 2);  // Keep: on channel 4
  assert.deepEqual(channels, [["Channel 4", [0x90, 60, 100]], ["Channel 4", [0x80, 60, 0]],
    ["Channel 4", [0x93, 62, 100]]]);
  sixteenway.stop();

  // Highest to Lowest while C4 and E4 are held: E4 is handed over, and one
  // note sounds at a time from then on.
  const solonote = e.live("rv_Solonote");
  const line = listen(solonote);
  solonote.send([0x90, 60, 100], 0);
  solonote.send([0x90, 64, 90], 1);
  solonote.set("Mode", "Lowest");
  solonote.send([0x90, 55, 80], 2);  // G3 takes over from E4
  solonote.send([0x90, 55, 0], 3);   // released by velocity 0: C4 comes back
  solonote.send([0x80, 60, 0], 4);   // then E4
  solonote.send([0x80, 64, 0], 5);
  assert.deepEqual(line, [
    ["MIDI Out", [0x90, 60, 100]], ["MIDI Out", [0x80, 60, 0]], ["MIDI Out", [0x90, 64, 90]],
    ["MIDI Out", [0x80, 64, 0]], ["MIDI Out", [0x90, 55, 80]], ["MIDI Out", [0x80, 55, 0]],
    ["MIDI Out", [0x90, 60, 100]], ["MIDI Out", [0x80, 60, 0]], ["MIDI Out", [0x90, 64, 90]],
    ["MIDI Out", [0x80, 64, 0]]]);
  solonote.stop();
});

test("an All Notes Off ends every note left sounding on every output, whatever the module does with it", async () => {
  const e = await engine();
  for (const [module, expected] of [
    ["rv_Keyrange", [["Zone 1", [0x80, 30, 0]], ["Zone 4", [0x83, 64, 0]],
      ...[1, 2, 3, 4, 5].map((z) => [`Zone ${z}`, [0xB0, 123, 0]])]],
    ["rv_Sixteenway", [["Channel 1", [0x80, 30, 0]], ["Channel 4", [0x80, 64, 0]],
      ["Channel 1", [0xB0, 123, 0]]]],
    ["rv_Solonote", [["MIDI Out", [0x83, 64, 0]]]],
  ]) {
    const player = e.live(module);
    const out = [];
    player.onMessage(({ pin, bytes }) => out.push([pin, [...bytes]]));
    player.send([0x90, 30, 100], 10);
    player.send([0x93, 64, 100], 11);
    out.length = 0;
    player.send([0xB0, 123, 0], 20);
    assert.deepEqual(out, expected, module);
    out.length = 0;
    player.stop(30);
    assert.deepEqual(out, [], `${module}: nothing is left for stop() to end`);
  }
});

test("stop() ends every note left sounding, after everything sent before", async () => {
  const e = await engine();
  const keyrange = e.live("rv_Keyrange");
  const out = [];
  keyrange.onMessage(({ pin, bytes, timeMs }) => out.push([pin, [...bytes], timeMs]));
  keyrange.send([0x90, 30, 100], 10);
  keyrange.send([0x93, 64, 100], 11);
  keyrange.send([0x90, 80, 100], 12);
  keyrange.send([0x80, 80, 0], 13);  // released: not ended again
  out.length = 0;
  keyrange.stop(20);
  assert.deepEqual(out, [["Zone 1", [0x80, 30, 0], 20], ["Zone 4", [0x83, 64, 0], 20]]);
  assert.throws(() => keyrange.send([0x90, 60, 100], 30), /the player has stopped/);
  assert.throws(() => keyrange.stop(), /the player has stopped/);

  // rv_Solonote's note-on lands 5 frames after its key: a stop at the key's
  // own time still ends it after it starts.
  const solonote = e.live("rv_Solonote");
  const sent = [];
  solonote.onMessage(({ bytes, timeMs }) => sent.push([bytes[0], timeMs]));
  solonote.send([0x90, 60, 100], 500);
  solonote.stop(500);
  assert.deepEqual(sent, [[0x90, 500 + 5 * 1000 / 48000], [0x80, 500 + 5 * 1000 / 48000]]);
});

test("a callback that throws still gets every message, and its first error is thrown after", async () => {
  const e = await engine();
  const listen = (player) => {
    const out = [];
    player.onMessage(({ pin, bytes }) => {
      out.push([pin, [...bytes]]);
      throw new Error(`callback ${out.length}`);
    });
    return out;
  };
  const held = (player) => {
    player.send([0x90, 30, 100], 10);  // Zone 1
    player.send([0x93, 64, 100], 11);  // Zone 4
    player.send([0x90, 80, 100], 12);  // Zone 5
  };
  const noteOffs = [["Zone 1", [0x80, 30, 0]], ["Zone 4", [0x83, 64, 0]], ["Zone 5", [0x80, 80, 0]]];

  // stop(): every note-off, then the player is done.
  const stopping = e.live("rv_Keyrange");
  held(stopping);
  const out = listen(stopping);
  assert.throws(() => stopping.stop(20), { message: "callback 1" });
  assert.deepEqual(out, noteOffs);
  assert.throws(() => stopping.send([0x90, 60, 100], 30), /the player has stopped/);
  assert.equal(stopping.dropped().total, 0);

  // send(): an All Notes Off's every message, and the player plays on.
  const sending = e.live("rv_Keyrange");
  held(sending);
  const sent = listen(sending);
  assert.throws(() => sending.send([0xB0, 123, 0], 20), { message: "callback 1" });
  assert.deepEqual(sent, [...noteOffs, ...[1, 2, 3, 4, 5].map((z) => [`Zone ${z}`, [0xB0, 123, 0]])]);
  sending.onMessage(null);
  sending.send([0x90, 60, 100], 30);
  sending.stop();
});

test("a message timed before the one before it is played at that one's time", async () => {
  const player = (await engine()).live("rv_Sixteenway");
  const times = [];
  player.onMessage(({ timeMs }) => times.push(timeMs));
  player.send([0x90, 60, 100], 100);
  player.send([0x80, 60, 0], 50);
  player.send([0x90, 62, 100], 100.5);
  assert.deepEqual(times, [100, 100, 100.5]);
  player.stop();
});

test("bad settings and module names give kvhost live's lines", async () => {
  const e = await engine();
  const cases = [
    ["rv_Solonote", { Mode: "Loudest" }],
    ["rv_Solonote", { Volume: 3 }],
    ["rv_Keyrange", { A: 1.5 }],
    ["rv_Keyrange", { A: "x" }],
    ["rv_Keyrange", { A: 2 ** 40 }],
    ["rv_Solonote", { "MIDI In": 1 }],
    ["rv_Solonote", { "": 1 }],
  ];
  for (const [module, settings] of cases) {
    const expected = kvhostError(kvhost(["live", module, ...setArgs(settings)]));
    assert.throws(() => e.live(module, settings), { message: expected }, JSON.stringify(settings));
  }
  assert.throws(() => e.live("rv_Nothing"), { message: "module 'rv_Nothing' not found" });

  // A setting changed while playing is a line typed into kvhost live.
  const player = e.live("rv_Solonote");
  assert.throws(() => player.set("Mode", "Loudest"),
    { message: "set Mode=Loudest: 'Loudest' is not a choice of Mode (Lowest, Highest): did you mean 'Lowest'?" });
  assert.throws(() => player.set("Mode", "Fast"),
    { message: "set Mode=Fast: 'Fast' is not a choice of Mode (Lowest, Highest)" });
  assert.throws(() => player.set("Mode", "x".repeat(50)), {
    message: `set Mode=${"x".repeat(35)}...: '${"x".repeat(50)}' is not a choice of Mode (Lowest, Highest)`,
  });
  assert.throws(() => player.set("", 1), { message: "set '=1' is not PIN=VALUE" });
  player.set("Mode", 2);  // a choice by the number it stands for
  player.set("Mode", "lowest");  // a choice's name in any case
  player.stop();
});

test("arguments of the wrong kind are refused before anything plays", async () => {
  const player = (await engine()).live("rv_Sixteenway");
  assert.throws(() => player.send([0x90, 60, 256], 0), TypeError);
  assert.throws(() => player.send("hello", 0), TypeError);
  assert.throws(() => player.send([0x90, 60, 100], NaN), TypeError);
  assert.throws(() => player.onMessage(42), TypeError);
  assert.equal(player.dropped().total, 0);
  player.stop();
});

// engine.processFile() writes the bytes kvhost run writes: each pin's file
// that of `--only PIN -o`, the combined one that of `-o`, for every module,
// each setting that matters and every example song; bad input gives
// kvhost's one line.
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  engine, exampleSong, exampleSongs, join, kvhost, kvhostError, parseListing, readFileSync,
  setArgs, settingCases, withFolder, writeFileSync,
} from "./helpers.mjs";

// kvhost run on `bytes` saved as `name`: the output pins that sent
// anything, in pin order, and the file of each, and of all of them.
function kvhostFiles(module, settings, name, bytes, extra = []) {
  return withFolder((folder) => {
    writeFileSync(join(folder, name), bytes);
    const run = (args) => {
      const result = kvhost(["run", module, name, ...setArgs(settings), ...extra, ...args], { cwd: folder });
      assert.equal(result.status, 0, result.stderr);
      return result;
    };
    // The pins that sent anything, in pin order (the listing's second column).
    const listed = run(["-o", "all.mid"]).stdout;
    const pinNames = [...new Set(parseListing(listed).map((m) => m.pin))];
    const indexOf = (pin) => Number(listed.split("\n").find((line) => line.includes(` "${pin}" `)).split(" ")[1]);
    pinNames.sort((a, b) => indexOf(a) - indexOf(b));
    const byPin = {};
    for (const pin of pinNames) {
      run(["--only", pin, "-o", "pin.mid"]);
      byPin[pin] = new Uint8Array(readFileSync(join(folder, "pin.mid")));
    }
    return { pinNames, byPin, all: new Uint8Array(readFileSync(join(folder, "all.mid"))) };
  });
}

const eventList = new TextEncoder().encode([
  "0 note-on C4 velocity 100", "0 note-on G4 velocity 80 channel 2", "3 note-off C4",
  "2205 note-on E2 velocity 90 channel 10", "44100 note-off G4 channel 2", "44100 note-off E2 channel 10",
].join("\n") + "\n");

test("each pin's file and the combined file are kvhost run's", async (t) => {
  const e = await engine();
  const inputs = [
    ...exampleSongs.map((song) => [song, exampleSong(song)]),
    ["phrase.txt", eventList],
    ["empty.mid", new Uint8Array(0)],
  ];
  // Choices also by the number they stand for, and by name in any case.
  const cases = [...settingCases, ["rv_Solonote", { Mode: 2 }], ["rv_Sixteenway", { Mode: "keep" }]];
  for (const [module, settings] of cases) {
    for (const [name, bytes] of inputs) {
      await t.test(`${module} ${JSON.stringify(settings)} ${name}`, () => {
        const expected = kvhostFiles(module, settings, name, bytes);
        const files = e.processFile(module, settings, bytes);
        assert.deepEqual(files.map((f) => f.pin), expected.pinNames);
        for (const file of files) assert.deepEqual(file.midiFileBytes, expected.byPin[file.pin], file.pin);
        assert.deepEqual(e.processFile(module, settings, bytes.buffer, { combined: true }),
          [{ pin: null, midiFileBytes: expected.all }]);
      });
    }
  }
});

test("the sample rate decides where a delayed message lands, as --sample-rate does", async () => {
  const e = await engine();
  const song = exampleSong("bass-and-chords.mid");
  const expected = kvhostFiles("rv_Solonote", {}, "song.mid", song, ["--sample-rate", "8000"]);
  const [file] = e.processFile("rv_Solonote", {}, song, { sampleRate: 8000 });
  assert.deepEqual(file.midiFileBytes, expected.byPin["MIDI Out"]);
  assert.notDeepEqual(file.midiFileBytes, e.processFile("rv_Solonote", {}, song)[0].midiFileBytes);
});

// Per note of readFile(bytes).notes, the pins whose inputNotes hold it.
function routesOf(e, module, settings, bytes) {
  const routes = e.readFile(bytes).notes.map(() => []);
  for (const { pin, inputNotes } of e.processFile(module, settings, bytes)) {
    assert.ok(inputNotes instanceof Uint32Array, pin);
    for (const k of inputNotes) routes[k].push(pin);
  }
  return routes;
}

test("inputNotes: the input notes each pin started", async () => {
  const e = await engine();
  const list = (lines) => new TextEncoder().encode(lines.join("\n") + "\n");
  const cases = [
    // [module, settings, input, where each note went (null: nowhere)]
    ["rv_Keyrange", {}, list([
      "0 note-on C1", "0 control-change 64 value 127", "10 note-on C3", "20 note-on C3 velocity 0",
      "30 note-on B3", "40 note-on C6", "50 note-on F#4",
    ]), ["Zone 1", "Zone 3", "Zone 3", "Zone 5", "Zone 4"]],
    // A = B: nothing goes to Zone 2.
    ["rv_Keyrange", { A: 48, B: 48 }, list(["0 note-on B2", "10 note-on C3"]), ["Zone 1", "Zone 3"]],
    ["rv_Sixteenway", {}, list([
      "0 note-on C4 channel 1", "0 note-on C4 channel 10", "5 pitch-bend 100 channel 10",
      "10 note-off C4 channel 1", "10 note-on E4 channel 16", "20 note-on E4 velocity 1 channel 2",
    ]), ["Channel 1", "Channel 10", "Channel 16", "Channel 2"]],
    // A delayed note-on belongs to the note-on that made it sound; a note
    // swallowed when it came stays nowhere, though it sounds once the key
    // above it is released; so do the sounding key pressed again and note 0.
    ["rv_Solonote", {}, list([
      "0 note-on C4", "10 note-on E4", "20 note-on D4", "30 note-on E4 velocity 70", "40 note-off E4",
      "50 note-on G4", "50 note-on A4", "60 note-on C-1",
    ]), ["MIDI Out", "MIDI Out", null, null, "MIDI Out", "MIDI Out", null]],
    ["rv_Solonote", { Mode: "Lowest" }, list(["0 note-on C4", "10 note-on E4", "20 note-on A3", "30 note-off A3"]),
      ["MIDI Out", null, "MIDI Out"]],
  ];
  for (const [module, settings, bytes, expected] of cases) {
    assert.deepEqual(routesOf(e, module, settings, bytes), expected.map((pin) => (pin === null ? [] : [pin])),
      `${module} ${JSON.stringify(settings)}`);
  }
});

// Where the live player sends each note, as the page once found it: the
// outputs that started the same key while the player took the note-on.
function liveRoutes(e, module, settings, bytes) {
  const player = e.live(module, settings);
  const routes = [];
  let current = null;
  player.onMessage(({ pin, bytes: out }) => {
    if (current && (out[0] & 0xf0) === 0x90 && out[2] > 0 && out[1] === current.note &&
      !current.pins.includes(pin)) current.pins.push(pin);
  });
  const { messages } = e.readFile(bytes);
  for (const { time, bytes: message } of messages) {
    const on = message.length === 3 && (message[0] & 0xf0) === 0x90 && message[2] > 0;
    current = on ? { note: message[1], pins: [] } : null;
    player.send(message, time * 1000);
    if (on) routes.push(current.pins);
  }
  player.stop();
  return routes;
}

test("inputNotes agree with playing the input live", async () => {
  const e = await engine();
  for (const [module, settings] of settingCases) {
    for (const song of exampleSongs) {
      const bytes = exampleSong(song);
      assert.deepEqual(routesOf(e, module, settings, bytes), liveRoutes(e, module, settings, bytes),
        `${module} ${JSON.stringify(settings)} ${song}`);
    }
  }
});

test("bad input gives the line kvhost prints for it", async () => {
  const e = await engine();
  const song = exampleSong("two-hands.mid");
  const header = (format) => Uint8Array.from([...new TextEncoder().encode("MThd"), 0, 0, 0, 6, 0, format, 0, 1, 1, 0xe0]);
  const cases = [
    // [what, module, settings, file name, bytes]
    ["not a MIDI file", "rv_Keyrange", {}, "notes.txt", new TextEncoder().encode("hello world\n")],
    ["a truncated MIDI file", "rv_Keyrange", {}, "cut.mid", song.subarray(0, song.length - 20)],
    ["a header alone", "rv_Keyrange", {}, "header.mid", header(1)],
    ["format 2", "rv_Keyrange", {}, "format2.mid", header(2)],
    ["an unknown choice", "rv_Solonote", { Mode: "Loudest" }, "song.mid", song],
    ["a choice number not in the list", "rv_Solonote", { Mode: 3 }, "song.mid", song],
    ["an unknown pin", "rv_Solonote", { Volume: 3 }, "song.mid", song],
    ["an output pin", "rv_Keyrange", { "Zone 1": 3 }, "song.mid", song],
    ["a fraction", "rv_Keyrange", { A: 1.5 }, "song.mid", song],
    ["no number", "rv_Keyrange", { A: "x" }, "song.mid", song],
    ["a number out of range", "rv_Keyrange", { A: 2 ** 31 }, "song.mid", song],
    ["no pin name", "rv_Keyrange", { "": 3 }, "song.mid", song],
    ["the second of two settings", "rv_Keyrange", { A: 40, B: "high" }, "song.mid", song],
    ["bad input before a bad setting", "rv_Solonote", { Mode: "Loudest" }, "cut.mid", song.subarray(0, 30)],
    ["a pin nearly named", "rv_Solonote", { Mdoe: "Lowest" }, "song.mid", song],
    ["a choice nearly named", "rv_Solonote", { Mode: "Lowst" }, "song.mid", song],
  ];
  for (const [what, module, settings, name, bytes] of cases) {
    const expected = withFolder((folder) => {
      writeFileSync(join(folder, name), bytes);
      return kvhostError(kvhost(["run", module, name, ...setArgs(settings), "-o", "out.mid"], { cwd: folder }));
    });
    assert.throws(() => e.processFile(module, settings, bytes, { name }), { message: expected }, what);
  }
  // kvhost also names the folders it looked in; the engine has none.
  assert.throws(() => e.processFile("rv_Nothing", {}, song), { message: "module 'rv_Nothing' not found" });
  assert.throws(() => e.processFile("rv_Keyrang", {}, song),
    { message: "module 'rv_Keyrang' not found: did you mean 'rv_Keyrange'?" });
  assert.throws(() => e.processFile("rv_Keyrange", {}, song.subarray(0, 30)),
    { message: /^input: truncated MIDI file/ });
});

test("module, pin and choice names are taken in any case", async () => {
  const e = await engine();
  const song = exampleSong("two-hands.mid");
  const bytes = (outputs) => outputs.map((output) => [output.pin, [...output.midiFileBytes]]);
  assert.deepEqual(bytes(e.processFile("rv_keyrange", { a: 40 }, song)),
    bytes(e.processFile("rv_Keyrange", { A: 40 }, song)));
  assert.deepEqual(bytes(e.processFile("RV_SOLONOTE", { mode: "lowest" }, song)),
    bytes(e.processFile("rv_Solonote", { Mode: "Lowest" }, song)));
});

test("arguments of the wrong kind are refused", async () => {
  const e = await engine();
  const song = exampleSong("two-hands.mid");
  assert.throws(() => e.processFile("rv_Keyrange", {}, "MThd"), TypeError);
  assert.throws(() => e.processFile("rv_Keyrange", [], song), TypeError);
  assert.throws(() => e.processFile("rv_Keyrange", {}, song, { sampleRate: 0 }), RangeError);
  assert.deepEqual(e.processFile("rv_Keyrange", null, [...song]), e.processFile("rv_Keyrange", {}, song));
});

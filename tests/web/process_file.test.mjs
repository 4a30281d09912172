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

// What the web engine's tests share: the engine as a page loads it (the
// built site, KV_WEB_DIR, default build/web), kvhost as a user runs it (the
// native build's executable, KVHOST, default build/native/kvhost) and the
// example songs.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const root = fileURLToPath(new URL("../../", import.meta.url));
export const webDir = process.env.KV_WEB_DIR ?? join(root, "build/web");
export const kvhostPath = process.env.KVHOST ?? join(root, "build/native/kvhost");
export const examplesDir = join(root, "examples/midi");

let loaded = null;
export function engine() {
  loaded ??= import(pathToFileURL(join(webDir, "engine.js")).href).then((m) => m.createEngine());
  return loaded;
}

export const exampleSongs = readdirSync(examplesDir).filter((name) => name.endsWith(".mid")).sort();
export function exampleSong(name) {
  return new Uint8Array(readFileSync(join(examplesDir, name)));
}

// The modules with each setting that changes what they do.
export const settingCases = [
  ["rv_Solonote", {}],
  ["rv_Solonote", { Mode: "Lowest" }],
  ["rv_Keyrange", {}],
  ["rv_Keyrange", { A: 40, B: 55, C: 62, D: 79 }],
  ["rv_Keyrange", { A: 70, B: 40, C: 128, D: -1 }],  // out of order: the last test that holds wins
  ["rv_Sixteenway", {}],
  ["rv_Sixteenway", { Mode: "Keep" }],
];

// Settings as kvhost takes them: --set PIN=VALUE each.
export function setArgs(settings) {
  return Object.entries(settings).flatMap(([pin, value]) => ["--set", `${pin}=${value}`]);
}

// A folder of its own for one test's files, removed afterwards.
export function withFolder(use) {
  const folder = mkdtempSync(join(tmpdir(), "kv-web-test-"));
  try {
    return use(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// kvhost with `args` in `cwd`: {status, stdout, stderr}.
export function kvhost(args, { cwd = root, input } = {}) {
  const run = spawnSync(kvhostPath, args, { cwd, input, encoding: "utf8", maxBuffer: 1 << 28 });
  if (run.error) throw run.error;
  return run;
}

// kvhost run's listing: one {timestamp, pin, bytes} for every message line.
export function parseListing(text) {
  const out = [];
  for (const line of text.split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const match = /^(-?\d+) (\d+) "((?:[^"\\]|\\.)*)" (.*)$/.exec(line);
    if (!match) throw new Error(`not a listing line: ${line}`);
    out.push({
      timestamp: Number(match[1]),
      pin: match[3].replace(/\\(.)/g, "$1"),
      bytes: messageBytes(match[4]),
    });
  }
  return out;
}

const kinds = {
  "note-off": 0x80, "note-on": 0x90, "poly-pressure": 0xa0, "control-change": 0xb0,
  "program-change": 0xc0, "channel-pressure": 0xd0, "pitch-bend": 0xe0,
};
const letters = { C: 0, "C#": 1, D: 2, "D#": 3, E: 4, F: 5, "F#": 6, G: 7, "G#": 8, A: 9, "A#": 10, B: 11 };

function noteNumber(word) {
  const match = /^([A-G]#?)(-?\d+)$/.exec(word);
  return match ? (Number(match[2]) + 1) * 12 + letters[match[1]] : Number(word);
}

// One message as kvhost prints it ("note-on E5 velocity 100 channel 1"), as bytes.
function messageBytes(text) {
  const words = text.split(" ");
  const status = kinds[words[0]];
  if (status === undefined) throw new Error(`a message the tests do not read: ${text}`);
  const channel = Number(words[words.length - 1]) - 1;
  if (status === 0xe0) {
    const value = Number(words[1]) + 8192;
    return [status | channel, value & 0x7f, value >> 7];
  }
  const first = status === 0x80 || status === 0x90 || status === 0xa0 ? noteNumber(words[1]) : Number(words[1]);
  if (status === 0xc0 || status === 0xd0) return [status | channel, first];
  return [status | channel, first, Number(words[3])];
}

// kvhost's one line of error, as the engine's Error gives it: without "kvhost: ".
export function kvhostError(run) {
  const lines = run.stderr.split("\n").filter((line) => line !== "");
  if (run.status !== 2 || lines.length !== 1) {
    throw new Error(`kvhost did not fail with one line: status ${run.status}\n${run.stderr}`);
  }
  return lines[0].replace(/^kvhost: /, "");
}

export { writeFileSync, readFileSync, join };

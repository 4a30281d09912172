// What the engine shows of itself, and how it stops: only the documented
// methods are public; a fault inside the WebAssembly stops the engine with
// what it was (running out of memory, however that shows, as "out of
// memory") for that call and every later one, and a new engine starts
// afresh.
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { exampleSong, join, webDir, writeFileSync } from "./helpers.mjs";

const { createEngine } = await import(pathToFileURL(join(webDir, "engine.js")).href);

// Every property an object offers, its own and its classes', but the constructor.
function publicNames(object) {
  const names = new Set(Object.keys(object));
  for (let proto = Object.getPrototypeOf(object); proto !== Object.prototype; proto = Object.getPrototypeOf(proto))
    for (const name of Object.getOwnPropertyNames(proto)) if (name !== "constructor") names.add(name);
  return [...names].sort();
}

test("the engine and a player offer their documented methods and nothing else", async () => {
  const e = await createEngine();
  assert.deepEqual(publicNames(e), ["live", "modules", "processFile", "readFile"]);
  const player = e.live("rv_Solonote");
  assert.deepEqual(publicNames(player), ["dropped", "onMessage", "send", "set", "stop"]);
  player.stop();
});

const stopped = (why) => `the engine stopped: ${why} (make a new one with createEngine())`;

// Every later call into the engine throws `message`; a new engine works.
async function assertStopped(e, message) {
  const song = exampleSong("two-hands.mid");
  assert.throws(() => e.processFile("rv_Keyrange", {}, song), { message });
  assert.throws(() => e.readFile(song), { message });
  assert.throws(() => e.live("rv_Solonote"), { message });
  assert.ok((await createEngine()).processFile("rv_Keyrange", {}, song).length > 0);
}

// A format-0 file of `count` note-ons under running status, all at tick 0:
// 3 bytes each in the file, far more once read.
function hugeSong(count) {
  const size = 4 + count * 3 + 4;
  const bytes = new Uint8Array(22 + size);
  bytes.set([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xe0]);  // MThd
  bytes.set([0x4d, 0x54, 0x72, 0x6b, size >>> 24, (size >>> 16) & 255, (size >>> 8) & 255, size & 255], 14);
  bytes.set([0x00, 0x90, 60, 100], 22);
  for (let i = 0, at = 26; i < count; i++, at += 3) bytes.set([0x00, 60, (i % 127) + 1], at);
  bytes.set([0x00, 0xff, 0x2f, 0x00], 22 + size - 4);
  return bytes;
}

function thrown(call) {
  try {
    call();
  } catch (error) {
    return error;
  }
  assert.fail("nothing was thrown");
}

test("a song too large for the engine's memory stops it as out of memory", async () => {
  const e = await createEngine();
  const error = thrown(() => e.readFile(hugeSong(20_000_000)));
  assert.equal(error.message, stopped("out of memory"));
  assert.ok(error.cause instanceof WebAssembly.RuntimeError, String(error.cause));
  await assertStopped(e, error.message);
});

// The engine of the built site, over a loader that lets `patch` change the
// WebAssembly's exports as the engine sees them.
async function engineWith(patch, use) {
  const folder = mkdtempSync(join(tmpdir(), "kv-web-test-"));
  try {
    for (const file of ["engine.js", "rv-modules.wasm"]) copyFileSync(join(webDir, file), join(folder, file));
    writeFileSync(join(folder, "rv-modules.js"), [
      `import create from ${JSON.stringify(pathToFileURL(join(webDir, "rv-modules.js")).href)};`,
      "export default async function (options) {",
      "  const m = await create(options);",
      `  (${patch})(m);`,
      "  return m;",
      "}",
    ].join("\n"));
    const { createEngine: create } = await import(pathToFileURL(join(folder, "engine.js")).href);
    return await use(await create());
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test("any other fault inside the WebAssembly stops the engine, saying what it was", async () => {
  // A player's handle that points nowhere: the real code traps reading it.
  await engineWith((m) => {
    const send = m._kv_web_live_send;
    m._kv_web_live_send = (handle, ...rest) => send(-16, ...rest);
  }, async (e) => {
    const player = e.live("rv_Solonote");
    const error = thrown(() => player.send([0x90, 60, 100], 0));
    assert.ok(error.cause instanceof WebAssembly.RuntimeError, String(error.cause));
    assert.match(error.cause.message, /out of bounds/);
    assert.equal(error.message, stopped(error.cause.message));
    assert.throws(() => player.set("Mode", "Lowest"), { message: error.message });
    await assertStopped(e, error.message);
  });
});

// What the engine shows of itself: only the documented methods are public.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { join, webDir } from "./helpers.mjs";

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

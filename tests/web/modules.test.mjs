// engine.modules() shows each module as the module describes itself: the
// same names, help texts and pins as `kvhost info` reads from its library.
import assert from "node:assert/strict";
import { test } from "node:test";

import { engine, kvhost } from "./helpers.mjs";

// `kvhost info MODULE`: {name, help, pins: [{index, name, direction, type, default, choices}]}.
function info(module) {
  const run = kvhost(["info", module]);
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stdout.split("\n");
  const name = /^name: +(.*)$/.exec(lines[0])[1];
  const helpStart = lines.indexOf("help:") + 1;
  const pinsAt = lines.findIndex((line) => /^pins \(\d+\):$/.test(line));
  const help = lines.slice(helpStart, pinsAt).map((line) => line.replace(/^ {2}/, "")).join("\n");
  // Columns start where the header's words start.
  const header = lines[pinsAt + 1];
  const starts = [...header.matchAll(/\S+/g)].map((m) => m.index);
  const keys = [...header.matchAll(/\S+/g)].map((m) => m[0]);
  const pins = lines.slice(pinsAt + 2).filter((line) => line !== "").map((line) => {
    const row = {};
    keys.forEach((key, i) => (row[key] = line.slice(starts[i], starts[i + 1]).trim()));
    return row;
  });
  return { name, help, pins };
}

test("every module is listed with the name, help and pins kvhost info shows", async () => {
  const modules = (await engine()).modules();
  assert.deepEqual(modules.map((m) => m.name), ["rv_Keyrange", "rv_Sixteenway", "rv_Solonote"]);
  for (const module of modules) {
    const shown = info(module.name);
    assert.equal(module.name, shown.name);
    assert.equal(module.help, shown.help, module.name);
    assert.equal(module.pins.length, shown.pins.length, module.name);
    module.pins.forEach((pin, i) => {
      const row = shown.pins[i];
      const where = `${module.name} pin ${i}`;
      assert.equal(pin.index, Number(row.index), where);
      assert.equal(pin.name, row.name, where);
      assert.equal(pin.direction, row.direction, where);
      assert.equal(pin.type, row.type, where);
      const choices = row.choices === "-" ? null : row.choices.split(",").map((pair) => {
        const [name, value] = pair.split("=");
        return { name, value: Number(value) };
      });
      assert.deepEqual(pin.choices, choices, where);
      // The default as the host writes it: a number, or the choice it names.
      const expected = row.default === "-" ? null
        : choices ? choices.find((c) => c.name === row.default || c.value === Number(row.default)).name
        : Number(row.default);
      assert.deepEqual(pin.default, expected, where);
    });
  }
});

test("rv_Keyrange's bounds carry their range, and nothing else does", async () => {
  for (const module of (await engine()).modules()) {
    for (const pin of module.pins) {
      const bound = module.name === "rv_Keyrange" && ["A", "B", "C", "D"].includes(pin.name);
      assert.deepEqual([pin.min, pin.max], bound ? [-1, 128] : [undefined, undefined],
        `${module.name} ${pin.name}`);
    }
  }
});

test("what modules() returns is the caller's to change", async () => {
  const e = await engine();
  e.modules()[0].pins.length = 0;
  assert.notEqual(e.modules()[0].pins.length, 0);
});

// The page in headless Chromium (Debian's chromium through puppeteer-core),
// served from the built site on 127.0.0.1 as any static server would: a
// module chosen, a setting changed, a file loaded, the rolls and downloads
// checked against the engine itself (loaded in Node from the same site), live
// play through a stand-in for Web MIDI, and each way Web MIDI can fail.
//
//   node --test tests/web/page/   (after `make web`; KV_WEB_DIR names another site folder,
//                                  CHROMIUM another browser, SCREENSHOT a PNG to write)
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { engine as loadEngine, webDir } from '../helpers.mjs';
import { launchBrowser, serveSite, varLen } from './serve_site.mjs';

const site = path.resolve(webDir);
const engine = await loadEngine();

// --- a small MIDI file, written here so the test shows what it plays --------

// Format 0, 480 ticks a beat, 120 bpm: [tick, status, data1, data2] rows.
function midiFile(rows) {
  const body = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20];
  let last = 0;
  for (const [tick, ...message] of rows) {
    body.push(...varLen(tick - last), ...message);
    last = tick;
  }
  body.push(0x00, 0xff, 0x2f, 0x00);
  const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  return new Uint8Array([
    ...[0x4d, 0x54, 0x68, 0x64], ...u32(6), 0, 0, 0, 1, 0x01, 0xe0,
    ...[0x4d, 0x54, 0x72, 0x6b], ...u32(body.length), ...body,
  ]);
}

// Two hands across rv_Keyrange's default bounds (36, 48, 60, 72): a bass
// note, a chord struck on one tick, a melody above C5.
const PHRASE = midiFile([
  [0, 0x90, 31, 90], [0, 0x90, 55, 70], [0, 0x90, 60, 70], [0, 0x90, 64, 70],
  [240, 0x90, 76, 100], [480, 0x80, 76, 0], [480, 0x90, 74, 100],
  [960, 0x80, 31, 0], [960, 0x80, 55, 0], [960, 0x80, 60, 0], [960, 0x80, 64, 0], [960, 0x80, 74, 0],
]);

// --- the site on 127.0.0.1 and the browser ---------------------------------

let server;
let browser;
let url;

before(async () => {
  server = await serveSite(site);
  url = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh page, `midi` (a function run before the page's own scripts) standing
// in for Web MIDI when given; resolves once the modules are listed.
async function openPage(midi) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (midi) await page.evaluateOnNewDocument(midi);
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
  page.errors = errors;
  return page;
}

async function loadPhrase(page, bytes = PHRASE, name = 'phrase.mid') {
  await page.evaluate((data, fileName) => {
    const input = document.getElementById('file');
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], fileName, { type: 'audio/midi' }));
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
  }, Array.from(bytes), name);
  await page.waitForFunction(() => document.getElementById('file-status').textContent !== '');
}

// What the rolls show: lane name -> notes drawn.
function rolls(page) {
  return page.$$eval('figure.roll', (figures) =>
    Object.fromEntries(figures.map((f) => [f.dataset.lane, Number(f.dataset.notes)])));
}

// What the engine gives, as the rolls should show it.
function expectedRolls(module, settings, bytes = PHRASE) {
  const lanes = { Input: engine.readFile(bytes).notes.length };
  for (const entry of engine.processFile(module, settings, bytes)) lanes[entry.pin] = engine.readFile(entry.midiFileBytes).notes.length;
  return lanes;
}

describe('the page', () => {
  test('lists every module with its description and help, and its settings from the pin rows', async () => {
    const page = await openPage();
    const listed = await page.$$eval('#modules input[type=radio]', (inputs) => inputs.map((i) => i.value));
    assert.deepEqual(listed, engine.modules().map((m) => m.name));
    for (const module of engine.modules()) {
      await page.click(`#module-${module.name}`);
      const help = await page.$eval('#help', (e) => e.textContent);
      assert.equal(help, module.help);
      const fields = await page.$$eval('#settings [data-pin]', (els) =>
        els.map((e) => ({ pin: e.dataset.pin, tag: e.tagName, value: e.value, label: e.labels[0]?.textContent })));
      const settings = module.pins.filter((p) => p.direction === 'input' && p.type !== 'midi');
      assert.deepEqual(fields.map((f) => f.pin), settings.map((p) => p.name));
      for (const [i, pin] of settings.entries()) {
        assert.equal(fields[i].tag, pin.choices?.length ? 'SELECT' : 'INPUT', pin.name);
        assert.equal(fields[i].value, String(pin.default), pin.name);
        assert.equal(fields[i].label, pin.name);
      }
    }
    await page.click('#module-rv_Keyrange');
    const hint = await page.$eval('#settings output', (e) => e.textContent);
    assert.equal(hint, 'C2 (-1 to 128)', 'the bound A shows as a note name with its range');
    await page.$eval('#setting-A', (field) => {
      field.value = '-1';
      field.dispatchEvent(new Event('change'));
    });
    assert.equal(await page.$eval('#settings output', (e) => e.textContent), 'below every note (-1 to 128)');
    const summaries = await page.$$eval('#modules .summary', (spans) => spans.map((s) => s.textContent));
    const descriptions = JSON.parse(await readFile(path.join(site, 'descriptions.json'), 'utf8'));
    assert.deepEqual(summaries, engine.modules().map((m) => descriptions[m.name]));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('draws the input and each output, redraws on a setting, and downloads what the engine gives', async () => {
    const page = await openPage();
    await page.click('#module-rv_Keyrange');
    await loadPhrase(page);
    assert.deepEqual(await rolls(page), expectedRolls('rv_Keyrange', {}));
    assert.match(await page.$eval('#file-status', (e) => e.textContent), /^phrase\.mid: 12 messages in, 12 out/);

    // A moved bound moves the chord's G3 from Zone 3 to Zone 2 at once.
    await page.$eval('#setting-B', (field) => {
      field.value = '56';
      field.dispatchEvent(new Event('change'));
    });
    const moved = expectedRolls('rv_Keyrange', { B: 56 });
    assert.deepEqual(await rolls(page), moved);
    assert.notDeepEqual(moved, expectedRolls('rv_Keyrange', {}));

    // Each link as a click gives it (the combined file is made on the first
    // click), the download itself held back.
    const downloads = await page.$$eval('#downloads a', (links) => {
      document.addEventListener('click', (event) => event.target.closest('#downloads a') && event.preventDefault());
      return Promise.all(links.map(async (a) => {
        a.click();
        return { name: a.download, bytes: Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) };
      }));
    });
    const entries = engine.processFile('rv_Keyrange', { B: 56 }, PHRASE);
    const [{ midiFileBytes: combined }] = engine.processFile('rv_Keyrange', { B: 56 }, PHRASE, { combined: true });
    assert.deepEqual(downloads, [
      { name: 'phrase rv_Keyrange.mid', bytes: Array.from(combined) },
      ...entries.map((e) => ({ name: `phrase ${e.pin}.mid`, bytes: Array.from(e.midiFileBytes) })),
    ]);

    // A choice setting: rv_Solonote's Lowest keeps the bass note alone.
    await page.click('#module-rv_Solonote');
    await page.select('#setting-Mode', 'Lowest');
    assert.deepEqual(await rolls(page), expectedRolls('rv_Solonote', { Mode: 'Lowest' }));
    assert.deepEqual(page.errors, []);

    // A built-in example: listed, fetched from the site, drawn.
    await page.click('#module-rv_Keyrange');
    await page.$eval('#setting-B', (field) => {
      field.value = '48';
      field.dispatchEvent(new Event('change'));
    });
    const examples = await page.$$eval('#example option', (options) => options.map((o) => o.value).filter(Boolean));
    assert.ok(examples.includes('two-hands.mid'), examples.join(', '));
    await page.select('#example', 'two-hands.mid');
    await page.waitForFunction(() => document.getElementById('file-status').textContent.startsWith('two-hands.mid'));
    const song = await readFile(path.join(site, 'examples', 'two-hands.mid'));
    assert.deepEqual(await rolls(page), expectedRolls('rv_Keyrange', {}, song));
    if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });

    // A text event list, which the engine takes as kvhost does, is drawn too.
    const list = new TextEncoder().encode('0 note-on C2 velocity 90\n0 note-on C5\n22050 note-off C5\n');
    await loadPhrase(page, list, 'phrase.txt');
    await page.waitForFunction(() => document.getElementById('file-status').textContent.startsWith('phrase.txt'));
    assert.deepEqual(await rolls(page), expectedRolls('rv_Keyrange', {}, list));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('says in one line what is wrong with a file that is not MIDI', async () => {
    const page = await openPage();
    const bytes = new TextEncoder().encode('hello, not a MIDI file');
    await loadPhrase(page, bytes, 'notes.txt');
    let expected;
    assert.throws(() => engine.processFile('rv_Solonote', {}, bytes, { name: 'notes.txt' }),
      (error) => ((expected = error.message), true));
    assert.match(expected, /^notes\.txt: /);
    assert.equal(await page.$eval('#file-status', (e) => e.textContent), expected);
    assert.equal(await page.$eval('#result', (e) => e.hidden), true);
    await page.close();
  });
});

// --- live play through a stand-in for Web MIDI ------------------------------

// One input ("Test keyboard") and two outputs whose sends are recorded in
// window.sent as { port, data, time }.
function fakeMidi() {
  window.sent = [];
  const input = { id: 'in-1', name: 'Test keyboard', type: 'input', state: 'connected', onmidimessage: null };
  const output = (id, name) => ({ id, name, type: 'output', state: 'connected',
    send(data, time) { window.sent.push({ port: id, data: Array.from(data), time }); } });
  window.keyboard = input;
  window.play = (data, timeStamp = performance.now()) =>
    input.onmidimessage?.({ data: new Uint8Array(data), timeStamp });
  Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true, value: async () => ({
    inputs: new Map([['in-1', input]]),
    outputs: new Map([['out-1', output('out-1', 'Synth A')], ['out-2', output('out-2', 'Synth B')]]),
    onstatechange: null,
  }) });
}

async function startLive(page, module, routes) {
  await page.click(`#module-${module}`);
  await page.click('#midi-connect');
  await page.waitForSelector('#live-setup:not([hidden])');
  for (const [pin, port] of Object.entries(routes)) {
    const id = await page.$$eval('#output-ports select', (selects, name) =>
      selects.find((s) => s.dataset.pin === name).id, pin);
    await page.select(`#${id}`, port);
  }
  await page.click('#live-start');
}

describe('live play', () => {
  test('sends each zone to its port and Stop ends the notes left held', async () => {
    const page = await openPage(fakeMidi);
    await startLive(page, 'rv_Keyrange', { 'Zone 1': 'out-2', 'Zone 4': 'out-1' });
    await page.evaluate(() => {
      window.play([0x90, 60, 100]); // C4: Zone 4
      window.play([0x91, 30, 90]); // below A: Zone 1
      window.play([0x90, 62, 80]);
      window.play([0x80, 62, 0]);
      window.play([0xb0, 7, 100]); // a controller: every zone, so both ports
    });
    let sent = await page.evaluate(() => window.sent.map(({ port, data }) => ({ port, data })));
    assert.deepEqual(sent, [
      { port: 'out-1', data: [0x90, 60, 100] },
      { port: 'out-2', data: [0x91, 30, 90] },
      { port: 'out-1', data: [0x90, 62, 80] },
      { port: 'out-1', data: [0x80, 62, 0] },
      { port: 'out-2', data: [0xb0, 7, 100] },
      { port: 'out-1', data: [0xb0, 7, 100] },
    ]);
    await page.click('#live-stop');
    sent = await page.evaluate(() => window.sent.slice(6).map(({ port, data }) => ({ port, data })));
    assert.deepEqual(sent.sort((a, b) => a.port.localeCompare(b.port)), [
      { port: 'out-1', data: [0x80, 60, 0] },
      { port: 'out-2', data: [0x81, 30, 0] },
    ]);
    const monitor = await page.$$eval('#monitor li', (items) => items.map((i) => i.textContent));
    // The monitor keeps the latest lines: the controller in, and out on every zone.
    assert.ok(monitor.includes('in: B0 07 64') && monitor.includes('out Zone 4: B0 07 64'), monitor.join('\n'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("keeps rv_Solonote's note-ons 5 samples after the notes that caused them", async () => {
    const page = await openPage(fakeMidi);
    await startLive(page, 'rv_Solonote', { 'MIDI Out': 'out-1' });
    const t = await page.evaluate(() => {
      const now = performance.now() + 50;
      window.play([0x90, 60, 100], now);
      window.play([0x90, 64, 100], now + 10);
      return now;
    });
    const sent = await page.evaluate(() => window.sent);
    assert.deepEqual(sent.map((s) => s.data), [[0x90, 60, 100], [0x80, 60, 0], [0x90, 64, 100]]);
    const retrigger = 5000 / 48000; // 5 samples at 48 kHz, in ms
    assert.ok(Math.abs(sent[0].time - (t + retrigger)) < 0.01, `first note at ${sent[0].time - t} ms`);
    assert.ok(Math.abs(sent[1].time - (t + 10)) < 0.01);
    assert.ok(Math.abs(sent[2].time - (t + 10 + retrigger)) < 0.01, `re-trigger at ${sent[2].time - t - 10} ms`);
    await page.close();
  });

  const failures = [
    ['missing', () => Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true, value: undefined }),
      /^This browser has no Web MIDI/],
    ['refused', () => Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true,
      value: () => Promise.reject(new DOMException('Permission denied.', 'SecurityError')) }),
      /^MIDI access was refused/],
    ['unable to start', () => Object.defineProperty(navigator, 'requestMIDIAccess', { configurable: true,
      value: () => Promise.reject(new DOMException('Platform dependent initialization failed.', 'AbortError')) }),
      /^Web MIDI is there but could not start \(Platform dependent initialization failed\.\)/],
  ];
  for (const [name, midi, message] of failures) {
    test(`says so plainly when Web MIDI is ${name}, and files still work`, async () => {
      const page = await openPage(midi);
      await page.click('#midi-connect');
      await page.waitForFunction(() => document.getElementById('midi-status').textContent !== '');
      const status = await page.$eval('#midi-status', (e) => e.textContent);
      assert.match(status, message);
      assert.match(status, /Files and the built-in synth still work\.$/);
      assert.equal(await page.$eval('#live-setup', (e) => e.hidden), true);
      await loadPhrase(page);
      assert.equal(await page.$eval('#result', (e) => e.hidden), false);
      await page.close();
    });
  }
});

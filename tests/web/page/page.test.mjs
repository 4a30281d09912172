// The page in headless Chromium (Debian's chromium through puppeteer-core),
// served from the built site on 127.0.0.1 as any static server would: a
// module chosen, a setting changed, a file loaded, the rolls and downloads
// checked against the engine itself (loaded in Node from the same site), live
// play through a stand-in for Web MIDI, each way Web MIDI can fail, and
// playing on the page with the computer keyboard and the on-screen piano.
//
//   node --test tests/web/page/   (after `make web`; KV_WEB_DIR names another site folder,
//                                  CHROMIUM another browser, SCREENSHOT a PNG to write,
//                                  SCREENSHOT_PIANO one of the piano being played)
import assert from 'node:assert/strict';
import { cp, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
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

// A fresh page, as on a first visit (a browser context of its own: nothing
// remembered, no service worker) unless `context` is given, `standIns`
// (functions run before the page's own scripts) standing in for Web MIDI or
// recording the synth when given; resolves once the modules are listed.
// Closing it closes the context it opened.
async function openPage(...standIns) {
  return openPageIn(null, url, ...standIns);
}

async function openPageIn(context, address, ...standIns) {
  const own = context ? null : await browser.createBrowserContext();
  const page = await (context ?? own).newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  for (const standIn of standIns) await page.evaluateOnNewDocument(standIn);
  await page.goto(address);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
  page.errors = errors;
  if (own) {
    const close = page.close.bind(page);
    page.close = async () => {
      await close();
      await own.close();
    };
  }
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
  await page.waitForFunction((fileName) => document.getElementById('file-status').textContent.startsWith(`${fileName}:`),
    {}, name);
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
    // Listed once the page has fetched the examples' index, after it is ready.
    await page.waitForSelector('#example option[value="two-hands.mid"]');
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

// --- the page as it opens, its address, its rolls and offline ---------------

const song = async (name) => new Uint8Array(await readFile(path.join(site, 'examples', name)));
const cName = (note) => `C${note / 12 - 1}`;

// Each setting field's value by pin, and the module chosen.
function choice(page) {
  return page.evaluate(() => ({
    module: document.querySelector('#modules input:checked')?.value,
    settings: Object.fromEntries([...document.querySelectorAll('#settings [data-pin]')].map((f) => [f.dataset.pin, f.value])),
  }));
}

// The rolls once the file `name` is through the module and drawn.
async function drawnFile(page, name) {
  await page.waitForFunction((file) => document.getElementById('file-status').textContent.startsWith(`${file}:`) &&
    document.querySelector('figure.roll'), {}, name);
  return rolls(page);
}

// The colour drawn on lane `lane` at `note` and `seconds`, as #rrggbb.
function colourAt(page, lane, note, seconds) {
  return page.$eval(`figure.roll[data-lane="${lane}"]`, (figure, n, t) => {
    const canvas = figure.querySelector('canvas');
    const { top, bottom, end } = figure.dataset;
    const row = canvas.height / (top - bottom + 1);
    const x = Math.round((t / end) * canvas.width);
    const y = Math.floor((top - n + 0.5) * row);
    const [r, g, b] = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
    return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
  }, note, seconds);
}

// Two colours alike but for the canvas's rounding of a translucent note and
// the faint shade of a black key's row beneath it.
function assertNear(actual, expected, what) {
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const [a, e] = [rgb(actual), rgb(expected)];
  assert.ok(a.every((c, i) => Math.abs(c - e[i]) <= 8), `${what}: ${actual}, not ${expected}`);
}

// rv_Keyrange's output for a note under its default bounds.
const zoneOf = (note) => `Zone ${1 + [36, 48, 60, 72].filter((bound) => note >= bound).length}`;

describe('the page as it opens, and its rolls', () => {
  test('a first visit shows rv_Keyrange with its example drawn: note names, bar lines, the input coloured by zone', async () => {
    const page = await openPage();
    const twoHands = await song('two-hands.mid');
    assert.deepEqual(await drawnFile(page, 'two-hands.mid'), expectedRolls('rv_Keyrange', {}, twoHands));
    assert.deepEqual(await choice(page), { module: 'rv_Keyrange', settings: { A: '36', B: '48', C: '60', D: '72' } });
    assert.equal(await page.$eval('#example', (e) => e.value), 'two-hands.mid');

    // Every C in the input's rows named, highest first.
    const { notes, bars } = engine.readFile(twoHands);
    const low = Math.min(...notes.map((n) => n.note));
    const high = Math.max(...notes.map((n) => n.note));
    const cs = [];
    for (let note = high + 2; note >= low - 2; note--) if (note % 12 === 0) cs.push(cName(note));
    const labels = await page.$$eval('figure[data-lane="Input"] .pitch-label', (spans) =>
      spans.map((s) => ({ name: s.textContent, top: s.getBoundingClientRect().top })).sort((a, b) => a.top - b.top));
    assert.deepEqual(labels.map((l) => l.name), cs);
    // A lane with no C in view names its lowest note: Zone 1 holds G1 alone.
    assert.deepEqual(await page.$$eval('figure[data-lane="Zone 1"] .pitch-label', (s) => s.map((e) => e.textContent)), ['G1']);

    // The song's bars (3/4, three bars, the tempo slowing) across every lane,
    // numbered above the input at their times.
    assert.deepEqual(bars.map((b) => [b.number, b.beats, b.beatUnit]), [[1, 3, 4], [2, 3, 4], [3, 3, 4], [4, 3, 4]]);
    assert.deepEqual(await page.$$eval('figure.roll', (fs) => fs.map((f) => f.dataset.bars)), Array(6).fill('4'));
    const barLabels = await page.$$eval('figure[data-lane="Input"] .bar-label', (spans) =>
      spans.map((s) => ({ text: s.textContent, left: s.style.left })));
    const end = Number(await page.$eval('figure[data-lane="Input"]', (f) => f.dataset.end));
    assert.equal(end, bars[3].time, 'the roll ends with the last bar');
    assert.deepEqual(barLabels.map((l) => l.text), ['1 3/4', '2', '3']);
    barLabels.forEach((label, i) => assert.ok(Math.abs(parseFloat(label.left) - (bars[i].time / end) * 100) < 1e-3, label.text));

    // Each input note counted under the zone it went to, in the piano's colour for that zone...
    const counts = {};
    for (const n of notes) counts[zoneOf(n.note)] = (counts[zoneOf(n.note)] ?? 0) + 1;
    const legend = await page.$$eval('figure[data-lane="Input"] .route-legend li', (items) =>
      items.map((i) => ({ pin: i.dataset.pin, count: Number(i.dataset.count), colour: i.dataset.colour })));
    const keyColour = async (note) => (await pianoKey(page, note)).colour;
    const zoneNote = { 'Zone 1': 30, 'Zone 2': 40, 'Zone 3': 50, 'Zone 4': 62, 'Zone 5': 80 };
    assert.deepEqual(legend, await Promise.all(Object.entries(counts).sort().map(async ([pin, count]) =>
      ({ pin, count, colour: await keyColour(zoneNote[pin]) }))));
    // ... and drawn in it: each note of the input as its zone's lane draws it.
    for (const n of notes.filter((_, i) => i % 3 === 0)) {
      const at = (n.start + n.end) / 2;
      assertNear(await colourAt(page, 'Input', n.note, at), await keyColour(n.note), `${n.note} at ${at}`);
      assert.equal(await colourAt(page, 'Input', n.note, at), await colourAt(page, zoneOf(n.note), n.note, at));
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the example follows the module until a file is chosen; a note that went nowhere is drawn grey', async () => {
    const page = await openPage();
    await drawnFile(page, 'two-hands.mid');
    await page.click('#module-rv_Solonote');
    assert.deepEqual(await drawnFile(page, 'bass-and-chords.mid'),
      expectedRolls('rv_Solonote', {}, await song('bass-and-chords.mid')));
    await page.click('#module-rv_Sixteenway');
    assert.deepEqual(await drawnFile(page, 'four-channels.mid'),
      expectedRolls('rv_Sixteenway', {}, await song('four-channels.mid')));

    // A file chosen stays through a change of module. rv_Solonote's Lowest
    // keeps the bass note (G1); the chord above it and the melody go nowhere.
    await loadPhrase(page);
    assert.equal(await page.$eval('#example', (e) => e.value), '');
    await page.click('#module-rv_Solonote');
    await page.select('#setting-Mode', 'Lowest');
    assert.deepEqual(await rolls(page), expectedRolls('rv_Solonote', { Mode: 'Lowest' }));
    const legend = await page.$$eval('figure[data-lane="Input"] .route-legend li', (items) =>
      items.map((i) => [i.dataset.pin, Number(i.dataset.count), i.dataset.colour]));
    const out = await page.$eval('#piano-outputs li[data-pin="MIDI Out"]', (i) => i.style.getPropertyValue('--lane'));
    assert.deepEqual(legend, [['MIDI Out', 1, out], ['', 5, '#9aa0aa']]);
    assertNear(await colourAt(page, 'Input', 31, 0.5), out, 'G1');
    for (const note of [55, 60, 64]) assertNear(await colourAt(page, 'Input', note, 0.5), '#9aa0aa', `${note}`);
    assert.equal(await page.$eval('#file-status', (e) => e.textContent.startsWith('phrase.mid:')), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('the address and the remembered choice', () => {
  test('the address holds the module and its settings, replaced in place, and a link to it opens the same', async () => {
    const page = await openPage();
    await drawnFile(page, 'two-hands.mid');
    const entries = await page.evaluate(() => history.length);
    for (const [pin, value] of [['A', '40'], ['B', '5'], ['B', '55']]) {
      await page.$eval(`#setting-${pin}`, (field, v) => {
        field.value = v;
        field.dispatchEvent(new Event('input'));
      }, value);
    }
    const address = await page.evaluate(() => location.href);
    assert.equal(new URL(address).hash, '#module=rv_Keyrange&A=40&B=55&C=60&D=72');
    assert.equal(await page.evaluate(() => history.length), entries, 'no history entry per change');

    // Opened elsewhere (nothing remembered there), the link gives the same
    // choice, the example through it.
    const other = await openPageIn(null, address);
    assert.deepEqual(await choice(other), { module: 'rv_Keyrange', settings: { A: '40', B: '55', C: '60', D: '72' } });
    assert.deepEqual(await drawnFile(other, 'two-hands.mid'),
      expectedRolls('rv_Keyrange', { A: 40, B: 55 }, await song('two-hands.mid')));
    assert.deepEqual(await rolls(other), await rolls(page));

    // An address typed over the open page's is followed.
    await other.evaluate(() => { location.hash = '#module=rv_Solonote&Mode=Lowest'; });
    await other.waitForFunction(() => document.getElementById('module-rv_Solonote').checked);
    assert.deepEqual(await choice(other), { module: 'rv_Solonote', settings: { Mode: 'Lowest' } });
    await drawnFile(other, 'bass-and-chords.mid');
    assert.deepEqual(page.errors.concat(other.errors), []);
    await other.close();
    await page.close();
  });

  test('a link with an unknown module or values that do not fit opens with them passed over or held in range', async () => {
    const keyrange = (A, B, C, D) => ({ module: 'rv_Keyrange', settings: { A, B, C, D } });
    const cases = [
      // [hash, the choice the page opens with]
      ['#module=rv_Nothing&A=40', keyrange('36', '48', '60', '72')],
      ['#module=__proto__&constructor=1', keyrange('36', '48', '60', '72')],
      ['#module=rv_Keyrange&A=1e999&B=-5.6&C=abc&D=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E', keyrange('128', '-1', '60', '72')],
      ['#module=rv_Keyrange&A=41.5&B=&C=0x40&D=-Infinity&E=9', keyrange('42', '48', '64', '-1')],
      ['#module=rv_Solonote&Mode=lowest&Mode=Highest', { module: 'rv_Solonote', settings: { Mode: 'Lowest' } }],
      ['#module=rv_Sixteenway&Mode=Everything', { module: 'rv_Sixteenway', settings: { Mode: 'Force' } }],
      ['#%E0%A4%A&module&&=&%%', keyrange('36', '48', '60', '72')],
    ];
    for (const [hash, expected] of cases) {
      const page = await openPageIn(null, url + hash);
      assert.deepEqual(await choice(page), expected, hash);
      // The address now says what the page shows, and the example is drawn.
      const shown = new URLSearchParams(await page.evaluate(() => location.hash.slice(1)));
      assert.deepEqual(Object.fromEntries(shown), { module: expected.module, ...expected.settings }, hash);
      // The page is ready before its examples are listed; it then puts one up.
      const example = await (await page.waitForFunction(() => document.getElementById('example').value)).jsonValue();
      assert.ok(Object.keys(await drawnFile(page, example)).length > 1, hash);
      assert.deepEqual(page.errors, [], hash);
      await page.close();
    }
  });

  test('the last choice comes back on a visit to a bare address; an address wins over it', async () => {
    const context = await browser.createBrowserContext();
    const first = await openPageIn(context, url);
    await first.click('#module-rv_Solonote');
    await first.select('#setting-Mode', 'Lowest');
    await first.close();

    const second = await openPageIn(context, url);
    assert.deepEqual(await choice(second), { module: 'rv_Solonote', settings: { Mode: 'Lowest' } });
    assert.equal(await second.evaluate(() => location.hash), '#module=rv_Solonote&Mode=Lowest');
    assert.deepEqual(await drawnFile(second, 'bass-and-chords.mid'),
      expectedRolls('rv_Solonote', { Mode: 'Lowest' }, await song('bass-and-chords.mid')));
    await second.close();

    const linked = await openPageIn(context, `${url}#module=rv_Keyrange&A=50`);
    assert.deepEqual(await choice(linked), { module: 'rv_Keyrange', settings: { A: '50', B: '48', C: '60', D: '72' } });
    await linked.close();
    // The link's choice is now the last one.
    const third = await openPageIn(context, url);
    assert.deepEqual((await choice(third)).settings.A, '50');
    await third.close();
    await context.close();
  });
});

describe('offline and as an app', () => {
  // The site served from a server of its own (an origin of its own, so a
  // fresh cache and service worker), and a page of the browser's own profile,
  // where an app can be installed.
  async function visit(folder) {
    const server = await serveSite(folder);
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.errors = errors;
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
    return { server, page };
  }
  const cacheNames = (page) => page.evaluate(() => caches.keys());
  const versionOf = async (folder) =>
    (await readFile(path.join(folder, 'sw.js'), 'utf8')).match(/^const VERSION = '([^']*)';$/m)[1];

  test('after one visit the page opens and works with its server stopped, and it installs as an app', async () => {
    const { server, page } = await visit(site);
    assert.deepEqual(await cacheNames(page), [`rv-modules-${await versionOf(site)}`]);
    assert.match(await page.$eval('#offline', (e) => e.textContent), /works offline/);
    const cdp = await page.createCDPSession();
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
    await cdp.detach();

    await new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    });
    assert.equal(await page.evaluate(() => fetch('not-kept.txt').then(() => 'reached', () => 'unreachable')), 'unreachable');
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
    const listed = await page.$$eval('#modules input[type=radio]', (inputs) => inputs.map((i) => i.value));
    assert.deepEqual(listed, engine.modules().map((m) => m.name));
    assert.deepEqual(await drawnFile(page, 'two-hands.mid'), expectedRolls('rv_Keyrange', {}, await song('two-hands.mid')));
    await page.click('#module-rv_Sixteenway');
    await page.select('#example', 'bass-and-chords.mid');
    assert.deepEqual(await drawnFile(page, 'bass-and-chords.mid'),
      expectedRolls('rv_Sixteenway', {}, await song('bass-and-chords.mid')));
    // The manifest and its icons come from the cache too.
    const manifest = await page.evaluate(() => fetch('manifest.json').then((r) => r.json()));
    assert.equal(manifest.display, 'standalone');
    const icons = await page.evaluate((srcs) => Promise.all(srcs.map((src) => fetch(src).then((r) => r.ok))),
      manifest.icons.map((i) => i.src));
    assert.deepEqual(icons, manifest.icons.map(() => true));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a new build's service worker replaces the cache of the one before, and the page is the new one", async () => {
    const folder = await mkdtemp(path.join(tmpdir(), 'rv-site-'));
    try {
      await cp(site, folder, { recursive: true });
      const { server, page } = await visit(folder);
      assert.deepEqual(await cacheNames(page), [`rv-modules-${await versionOf(folder)}`]);
      // The next build: another page title, and so another name for the cache.
      const worker = await readFile(path.join(folder, 'sw.js'), 'utf8');
      await writeFile(path.join(folder, 'sw.js'), worker.replace(/^const VERSION = '[^']*';$/m, "const VERSION = 'next';"));
      const html = await readFile(path.join(folder, 'index.html'), 'utf8');
      await writeFile(path.join(folder, 'index.html'), html.replace('<title>rv modules', '<title>Next: rv modules'));
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
      await page.waitForFunction(async () => (await caches.keys()).join() === 'rv-modules-next', { timeout: 20000 });
      await page.reload();
      await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
      assert.match(await page.title(), /^Next: /);
      assert.deepEqual(page.errors, []);
      await page.close();
      server.close();
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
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

// --- playing on the page: the computer keyboard and the piano ---------------

// The built-in synth as Web Audio sees it: each voice started, in
// window.voices as { note, wave, stopped } (the wave tells the output's
// lane apart: Zone 3 is a sine, Zone 4 a sawtooth).
function recordSynth() {
  window.voices = [];
  const create = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function createOscillator() {
    const osc = create.call(this);
    const voice = { note: null, wave: null, stopped: false };
    const [start, stop] = [osc.start.bind(osc), osc.stop.bind(osc)];
    osc.start = (when) => {
      Object.assign(voice, { note: Math.round(69 + 12 * Math.log2(osc.frequency.value / 440)), wave: osc.type });
      window.voices.push(voice);
      start(when);
    };
    osc.stop = (when) => {
      voice.stopped = true;
      stop(when);
    };
    return osc;
  };
}

const voices = (page) => page.evaluate(() => window.voices.map((v) => ({ ...v })));
const sentSince = (page, from) => page.evaluate((i) => window.sent.slice(i).map(({ port, data }) => ({ port, data })), from);

// Each output's notes as the list under the piano shows them.
function sounding(page) {
  return page.$$eval('#piano-outputs li', (items) =>
    Object.fromEntries(items.map((i) => [i.dataset.pin, i.querySelector('.notes').textContent])));
}

// What the piano shows of a note: the output its key is coloured for, the
// colour, held or not, and where it sounds.
function pianoKey(page, note) {
  return page.$eval(`#piano .key[data-note="${note}"]`, (key) => ({
    pin: key.dataset.pin,
    colour: key.style.getPropertyValue('--zone'),
    held: key.getAttribute('aria-pressed') === 'true',
    sounding: key.dataset.sounding,
    label: key.getAttribute('aria-label'),
  }));
}

// A point on a key, clear of the black keys for a white one.
async function keyPoint(page, note) {
  return page.$eval(`#piano .key[data-note="${note}"]`, (key) => {
    key.scrollIntoView({ block: 'center' });
    const box = key.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height * (key.classList.contains('black') ? 0.5 : 0.85) };
  });
}

async function chooseRoutes(page, routes) {
  await page.click('#midi-connect');
  await page.waitForSelector('#live-setup:not([hidden])');
  for (const [pin, port] of Object.entries(routes)) {
    const id = await page.$$eval('#output-ports select', (selects, name) => selects.find((s) => s.dataset.pin === name).id, pin);
    await page.select(`#${id}`, port);
  }
}

describe('playing on the page', () => {
  test('typed notes go through the module to the built-in synth, a key held down playing once', async () => {
    const page = await openPage(recordSynth);
    await page.click('#module-rv_Keyrange');
    await page.keyboard.down('KeyA'); // C4: Zone 4
    await page.keyboard.down('KeyA'); // held: the browser repeats the keydown
    await page.keyboard.down('KeyA');
    assert.deepEqual(await voices(page), [{ note: 60, wave: 'sawtooth', stopped: false }]);
    assert.equal((await sounding(page))['Zone 4'], 'C4');
    assert.deepEqual(await pianoKey(page, 60), { pin: 'Zone 4', colour: (await pianoKey(page, 71)).colour,
      held: true, sounding: 'Zone 4', label: 'C4, Zone 4' });
    await page.keyboard.up('KeyA');
    assert.deepEqual(await voices(page), [{ note: 60, wave: 'sawtooth', stopped: true }]);
    assert.deepEqual(await pianoKey(page, 60).then((k) => [k.held, k.sounding]), [false, undefined]);
    assert.equal((await sounding(page))['Zone 4'], '–');

    // An octave down, and Shift changes nothing: the same physical keys play.
    await page.keyboard.press('KeyZ');
    assert.equal(await page.$eval('#octave', (e) => e.textContent), 'C3 to F4');
    await page.keyboard.down('Shift');
    await page.keyboard.down('KeyA'); // C3: Zone 3
    await page.keyboard.down('KeyE'); // D#3
    await page.keyboard.up('Shift');
    assert.deepEqual((await voices(page)).slice(1), [
      { note: 48, wave: 'sine', stopped: false }, { note: 51, wave: 'sine', stopped: false }]);
    assert.equal((await sounding(page))['Zone 3'], 'C3 D#3');
    await page.keyboard.up('KeyA');
    await page.keyboard.up('KeyE');
    assert.ok((await voices(page)).every((v) => v.stopped));

    // With Ctrl, Alt or Meta the keys are the browser's.
    for (const modifier of ['Control', 'Alt', 'Meta']) {
      await page.keyboard.down(modifier);
      await page.keyboard.press('KeyS');
      await page.keyboard.up(modifier);
    }
    assert.equal((await voices(page)).length, 3);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('typed, clicked and touched notes reach the MIDI output chosen for their zone, in one player with the MIDI input', async () => {
    const page = await openPage(fakeMidi);
    await page.click('#module-rv_Keyrange');
    await chooseRoutes(page, { 'Zone 2': 'out-2', 'Zone 4': 'out-1' });

    // Velocity up (V) from 100, shown as text.
    await page.keyboard.press('KeyV');
    assert.equal(await page.$eval('#velocity-value', (e) => e.textContent), '116');
    await page.keyboard.down('KeyA');
    await page.keyboard.up('KeyA');
    assert.deepEqual(await sentSince(page, 0), [
      { port: 'out-1', data: [0x90, 60, 116] }, { port: 'out-1', data: [0x80, 60, 0] }]);

    // The mouse on C2 (Zone 2), sliding to D2, let go.
    const c2 = await keyPoint(page, 36);
    const d2 = await keyPoint(page, 38);
    await page.mouse.move(c2.x, c2.y);
    await page.mouse.down();
    assert.equal((await pianoKey(page, 36)).held, true);
    await page.mouse.move(d2.x, d2.y, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await sentSince(page, 2), [
      { port: 'out-2', data: [0x90, 36, 116] }, { port: 'out-2', data: [0x80, 36, 0] },
      { port: 'out-2', data: [0x90, 38, 116] }, { port: 'out-2', data: [0x80, 38, 0] }]);

    // Two fingers at once on C4 and E4; the second slides to G4.
    const [c4, e4, g4] = [await keyPoint(page, 60), await keyPoint(page, 64), await keyPoint(page, 67)];
    const cdp = await page.createCDPSession();
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type,
      touchPoints: points.map(([p, id]) => ({ x: p.x, y: p.y, id })) });
    await touch('touchStart', [[c4, 1]]);
    await touch('touchStart', [[c4, 1], [e4, 2]]);
    assert.deepEqual([(await pianoKey(page, 60)).held, (await pianoKey(page, 64)).held], [true, true]);
    await touch('touchMove', [[c4, 1], [g4, 2]]);
    await touch('touchEnd', []);
    const touched = await sentSince(page, 6);
    assert.deepEqual(touched.slice(0, 4), [
      { port: 'out-1', data: [0x90, 60, 116] }, { port: 'out-1', data: [0x90, 64, 116] },
      { port: 'out-1', data: [0x80, 64, 0] }, { port: 'out-1', data: [0x90, 67, 116] }]);
    assert.deepEqual(touched.slice(4).sort(byNote), [
      { port: 'out-1', data: [0x80, 60, 0] }, { port: 'out-1', data: [0x80, 67, 0] }]);

    // Live from the MIDI keyboard: the typed notes join its player, and Stop
    // ends both; the key let go after it sends nothing more.
    await page.click('#live-start');
    await page.evaluate(() => window.play([0x90, 62, 90]));
    await page.keyboard.down('KeyD'); // E4
    await page.click('#live-stop');
    await page.keyboard.up('KeyD');
    const live = await sentSince(page, 12);
    assert.deepEqual(live.slice(0, 2), [{ port: 'out-1', data: [0x90, 62, 90] }, { port: 'out-1', data: [0x90, 64, 116] }]);
    assert.deepEqual(live.slice(2).sort(byNote), [{ port: 'out-1', data: [0x80, 62, 0] }, { port: 'out-1', data: [0x80, 64, 0] }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('leaving the page or its tab ends every note held on it', async () => {
    const page = await openPage(fakeMidi);
    await page.click('#module-rv_Keyrange');
    await chooseRoutes(page, { 'Zone 2': 'out-1', 'Zone 4': 'out-1' });
    const c2 = await keyPoint(page, 36);
    const leave = {
      blur: () => window.dispatchEvent(new Event('blur')),
      pagehide: () => window.dispatchEvent(new PageTransitionEvent('pagehide')),
      'hidden tab': () => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.hidden;
      },
    };
    for (const [name, event] of Object.entries(leave)) {
      const from = await page.evaluate(() => window.sent.length);
      await page.keyboard.down('KeyA');
      await page.mouse.move(c2.x, c2.y);
      await page.mouse.down();
      await page.evaluate(event);
      assert.deepEqual((await sentSince(page, from)).map((s) => s.data).sort((a, b) => a[0] - b[0] || a[1] - b[1]),
        [[0x80, 36, 0], [0x80, 60, 0], [0x90, 36, 100], [0x90, 60, 100]], name);
      assert.deepEqual([(await pianoKey(page, 36)).held, (await pianoKey(page, 60)).held], [false, false], name);
      // Letting go afterwards sends nothing more, and the key plays again.
      await page.keyboard.up('KeyA');
      await page.mouse.up();
      assert.equal((await sentSince(page, from)).length, 4, name);
    }
    await page.keyboard.press('KeyA');
    assert.equal(await page.evaluate(() => window.sent.length), 14);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the keys take the colours of rv_Keyrange's zones, and its bounds move from the piano as from the settings", async () => {
    const page = await openPage();
    await page.click('#module-rv_Keyrange');
    await loadPhrase(page);
    const zones = async (notes) => Promise.all(notes.map(async (n) => (await pianoKey(page, n)).pin));
    assert.deepEqual(await zones([24, 35, 36, 47, 48, 59, 60, 71, 72, 84]),
      ['Zone 1', 'Zone 1', 'Zone 2', 'Zone 2', 'Zone 3', 'Zone 3', 'Zone 4', 'Zone 4', 'Zone 5', 'Zone 5']);
    const colours = new Set(await Promise.all([24, 36, 48, 60, 72].map(async (n) => (await pianoKey(page, n)).colour)));
    assert.equal(colours.size, 5, 'a colour a zone');
    if (process.env.SCREENSHOT_PIANO) {
      // A bass note held with the mouse and a chord typed, as the picture shows.
      const c2 = await keyPoint(page, 38);
      await page.mouse.move(c2.x, c2.y);
      await page.mouse.down();
      for (const code of ['KeyA', 'KeyD', 'KeyG', 'KeyO']) await page.keyboard.down(code);
      const section = await page.$('section[aria-labelledby="piano-heading"]');
      await section.screenshot({ path: process.env.SCREENSHOT_PIANO });
      for (const code of ['KeyA', 'KeyD', 'KeyG', 'KeyO']) await page.keyboard.up(code);
      await page.mouse.up();
    }

    // A bound typed into the settings recolours the keys and moves its handle.
    await page.$eval('#setting-A', (field) => {
      field.value = '38';
      field.dispatchEvent(new Event('change'));
    });
    assert.deepEqual(await zones([36, 37, 38]), ['Zone 1', 'Zone 1', 'Zone 2']);
    assert.equal((await pianoKey(page, 36)).colour, (await pianoKey(page, 24)).colour);
    assert.equal(await page.$eval('#piano .bound[data-pin="A"]', (h) => h.getAttribute('aria-valuenow')), '38');

    // Handle A dragged to the left edge of E2: the setting, its hint, the
    // keys and the rolls all follow.
    const tab = await page.$eval('#piano .bound[data-pin="A"] .bound-tab', (t) => {
      const box = t.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
    const e2 = await page.$eval('#piano .key[data-note="40"]', (k) => k.getBoundingClientRect().left);
    await page.mouse.move(tab.x, tab.y);
    await page.mouse.down();
    await page.mouse.move(e2 + 3, tab.y, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.$eval('#setting-A', (f) => f.value), '40');
    assert.equal(await page.$eval('#settings output', (e) => e.textContent), 'E2 (-1 to 128)');
    assert.deepEqual(await zones([39, 40]), ['Zone 1', 'Zone 2']);
    assert.deepEqual(await rolls(page), expectedRolls('rv_Keyrange', { A: 40 }));

    // The handle is a slider for the keys too, out past the piano's end.
    await page.focus('#piano .bound[data-pin="A"]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('#setting-A', (f) => f.value), '41');
    await page.keyboard.press('Home');
    assert.equal(await page.$eval('#setting-A', (f) => f.value), '-1');
    assert.equal(await page.$eval('#piano .bound[data-pin="A"]', (h) => h.getAttribute('aria-valuetext')), '-1, below every note');
    assert.deepEqual(await zones([24, 47]), ['Zone 2', 'Zone 2']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("shows rv_Solonote's one sounding note and sends rv_Sixteenway's notes on the chosen channel", async () => {
    const page = await openPage(recordSynth);
    await page.click('#module-rv_Solonote');
    await page.keyboard.down('KeyA'); // C4
    await page.keyboard.down('KeyD'); // E4 takes over
    assert.deepEqual(await sounding(page), { 'MIDI Out': 'E4' });
    assert.deepEqual([await pianoKey(page, 60), await pianoKey(page, 64)].map((k) => [k.held, k.sounding]),
      [[true, undefined], [true, 'MIDI Out']]);
    await page.keyboard.up('KeyD');
    assert.deepEqual(await sounding(page), { 'MIDI Out': 'C4' });
    await page.keyboard.up('KeyA');
    await page.select('#setting-Mode', 'Lowest');
    await page.keyboard.down('KeyD');
    await page.keyboard.down('KeyA');
    assert.deepEqual(await sounding(page), { 'MIDI Out': 'C4' });
    await page.keyboard.up('KeyA');
    await page.keyboard.up('KeyD');

    await page.click('#module-rv_Sixteenway');
    assert.equal((await pianoKey(page, 60)).pin, 'Channel 1');
    await page.select('#channel', '3');
    assert.equal((await pianoKey(page, 60)).pin, 'Channel 3');
    await page.keyboard.down('KeyA');
    const shown = await sounding(page);
    assert.equal(shown['Channel 3'], 'C4');
    assert.equal(Object.values(shown).filter((notes) => notes !== '–').length, 1);
    await page.keyboard.up('KeyA');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('typing into a field or a list plays nothing; on the piano the keys and a button play', async () => {
    const page = await openPage(recordSynth);
    await page.click('#module-rv_Keyrange');
    await page.focus('#setting-A');
    await page.keyboard.type('asdf');
    await page.focus('#example');
    await page.keyboard.press('KeyA');
    await page.focus('#channel');
    await page.keyboard.press('KeyS');
    assert.deepEqual(await voices(page), []);

    // The focused piano key plays on Space; the arrows move along the keys;
    // letters still play with a button focused.
    await page.focus('#piano .key[tabindex="0"]');
    await page.keyboard.down('Space');
    await page.keyboard.up('Space');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.keyboard.press('KeyG');
    assert.deepEqual((await voices(page)).map((v) => [v.note, v.stopped]), [[60, true], [61, true], [67, true]]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'C#4, Zone 4');

    // Typing can be turned off.
    await page.click('#typing-plays');
    await page.keyboard.press('KeyA');
    assert.equal((await voices(page)).length, 3);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

function byNote(a, b) {
  return a.data[1] - b.data[1];
}

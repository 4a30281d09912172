// The page's own timings in headless Chromium (Debian's chromium through the
// page tests' puppeteer-core): how long the page takes to be ready (from the
// request to the modules listed), and how long a 1 MB MIDI file takes
// through each module (the engine's two passes: one file per output and
// the combined one) and until its rolls and downloads are on the page.
//
//   node bench/web/page_timing.mjs SITE [ROUNDS]
//
// Prints the medians over the rounds, a line each, for scripts/bench_table.py
// page: "ready ROUNDS MS", "song BYTES ROUNDS", then per module "module NAME
// MESSAGES-OUT ENGINE-MS DRAWN-MS".
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageTests = path.join(here, '../../tests/web/page');
const { launchBrowser, serveSite, varLen } = await import(path.join(pageTests, 'serve_site.mjs'));

const site = path.resolve(process.argv[2] ?? 'build/web');
const rounds = Number(process.argv[3] ?? 5);

// A format-0 song of about `size` bytes: four-note chords on all sixteen
// channels, a sixteenth apart at 120 bpm, each note released before the next
// chord, with a controller now and then; no running status.
function bigSong(size) {
  const body = [];
  let step = 0;
  while (body.length < size) {
    const channel = step % 16;
    const root = 36 + ((step * 7) % 48);
    for (let i = 0; i < 4; ++i) body.push(...varLen(i === 0 ? 60 : 0), 0x90 | channel, root + i * 4, 64 + (step % 63));
    if (step % 8 === 0) body.push(0, 0xb0 | channel, 1, step % 128);
    for (let i = 0; i < 4; ++i) body.push(...varLen(i === 0 ? 50 : 0), 0x80 | channel, root + i * 4, 0);
    ++step;
  }
  body.push(0, 0xff, 0x2f, 0);
  const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  return new Uint8Array([0x4d, 0x54, 0x68, 0x64, ...u32(6), 0, 0, 0, 1, 0x01, 0xe0,
    0x4d, 0x54, 0x72, 0x6b, ...u32(body.length), ...body]);
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serveSite(site);
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await launchBrowser();
try {
  const ready = [];
  for (let i = 0; i < rounds; ++i) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]');
    ready.push(Number(await page.$eval('body', (b) => b.dataset.readyMs)));
    await page.close();
  }
  console.log(`ready ${rounds} ${median(ready).toFixed(0)}`);

  const song = bigSong(1 << 20);
  console.log(`song ${song.length} ${rounds}`);
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  const modules = await page.$$eval('#modules input[type=radio]', (inputs) => inputs.map((i) => i.value));
  for (const module of modules) {
    await page.click(`#module-${module}`);
    const engine = [];
    const drawn = [];
    let summary = '';
    for (let i = 0; i < rounds; ++i) {
      await page.evaluate((data, round) => {
        const input = document.getElementById('file');
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], `big-${round}.mid`, { type: 'audio/midi' }));
        input.files = transfer.files;
        input.dispatchEvent(new Event('change'));
      }, Array.from(song), i);
      await page.waitForFunction((name) => document.getElementById('file-status').textContent.startsWith(name),
        { timeout: 60000 }, `big-${i}.mid`);
      const status = await page.$eval('#file-status', (e) => ({ ...e.dataset, text: e.textContent }));
      engine.push(Number(status.engineMs));
      drawn.push(Number(status.totalMs));
      summary = status.text.match(/(\d+) out/)?.[1] ?? '?';
    }
    console.log(`module ${module} ${summary} ${median(engine).toFixed(0)} ${median(drawn).toFixed(0)}`);
  }
} finally {
  await browser.close();
  server.close();
}

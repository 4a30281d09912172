// The piano rolls: a lane for the input and one for each output that sent
// something, on one time scale. Each lane is a canvas (a song of a hundred
// thousand notes draws at once) with the note names of its C rows beside it
// and the song's bar lines across it; the input lane's notes take the colour
// of the output each went to. The labels are elements, so that they are
// read out and can be found as text.
import { noteName } from './keyboard.js';

// A note that went to no output: the colour the piano gives a key whose
// note the module drops.
export const NOWHERE = '#9aa0aa';

const BLACK = new Set([1, 3, 6, 8, 10]);
const LINE_SPACING = 5; // the fewest pixels between two bar lines drawn
const LABEL_SPACING = 30; // and between two bar numbers

// Where each note of the input went: for the k-th note (of readFile's
// notes), the outputs that started it, in pin order, from processFile's
// `entries` (each pin's inputNotes); none for a note that went nowhere. The
// lists are shared between notes, to be read only.
export function routeNotes(entries, count) {
  const none = Object.freeze([]);
  const routes = new Array(count).fill(none);
  for (const { pin, inputNotes } of entries) {
    const only = Object.freeze([pin]);
    for (const k of inputNotes ?? []) {
      if (k < count) routes[k] = routes[k] === none ? only : Object.freeze([...routes[k], pin]);
    }
  }
  return routes;
}

// How many bars apart to draw lines (or labels) so that they stand at least
// `spacing` pixels apart: 1, 2, 4, 8...
function barStep(bars, end, width, spacing) {
  const shown = bars.filter((b) => b.time <= end).length;
  let step = 1;
  while (shown > 1 && (width * step) / shown < spacing && step < shown) step *= 2;
  return step;
}

// Draws `lanes` ([{name, notes, messages, colour, routes?}], the input first)
// into `box`, bar lines from `bars` (readFile's, of the input), each note of
// a lane with `routes` (the outputs per note, from routeNotes) in the colour
// `colourOf(pin)` gives, NOWHERE when it went to none; `pins` are the
// module's outputs in order, for the legend.
export function drawRolls(box, lanes, bars, { colourOf, pins }) {
  box.replaceChildren();
  let end = 0.001;
  for (const lane of lanes) {
    for (const m of lane.messages) if (m.time > end) end = m.time;
    for (const n of lane.notes) if (n.end !== null && n.end > end) end = n.end;
  }
  // The song's last bar drawn whole when it ends inside it.
  const closing = bars.find((b) => b.time >= end);
  if (closing && closing.time <= end * 1.5) end = closing.time;
  const scale = window.devicePixelRatio || 1;
  lanes.forEach((lane, index) => {
    const { notes } = lane;
    let low = 127;
    let high = 0;
    for (const n of notes) {
      if (n.note < low) low = n.note;
      if (n.note > high) high = n.note;
    }
    if (notes.length === 0) [low, high] = [60, 60];
    const top = Math.min(127, high + 2); // two rows of room above and below
    const bottom = Math.max(0, low - 2);
    const rows = top - bottom + 1;

    const figure = document.createElement('figure');
    figure.className = 'roll';
    figure.dataset.lane = lane.name;
    figure.dataset.notes = notes.length;
    // The roll's extent: its highest and lowest rows and the time at its right edge.
    Object.assign(figure.dataset, { top, bottom, end });
    const caption = document.createElement('figcaption');
    caption.textContent = `${lane.name}: ${notes.length} notes, ${lane.messages.length} messages`;
    figure.appendChild(caption);
    const frame = document.createElement('div');
    frame.className = 'roll-frame';
    const axis = document.createElement('div');
    axis.className = 'pitch-axis';
    axis.setAttribute('aria-hidden', 'true');
    const plot = document.createElement('div');
    plot.className = 'roll-plot';
    frame.append(axis, plot);
    figure.appendChild(frame);
    const canvas = document.createElement('canvas');
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', `Piano roll of ${lane.name}: ${notes.length} notes` +
      (notes.length ? ` from ${noteName(low)} to ${noteName(high)}` : ''));
    // The input, which the outputs are read against, a little taller.
    const rowHeight = Math.max(2.5, Math.min(8, (index === 0 ? 240 : 160) / rows));
    const height = Math.max(40, Math.round(rows * rowHeight));
    canvas.style.height = `${height}px`;
    axis.style.height = `${height}px`;
    const barAxis = index === 0 ? document.createElement('div') : null;
    if (barAxis) {
      barAxis.className = 'bar-axis';
      barAxis.setAttribute('aria-label', 'Bars');
      plot.appendChild(barAxis);
      axis.classList.add('under-bars');
    }
    plot.appendChild(canvas);
    if (lane.routes) figure.appendChild(routeLegend(lane.routes, pins, colourOf));
    box.appendChild(figure);

    const width = canvas.clientWidth || 1000;
    const row = height / rows;
    // The note names: every C, or the lowest note when no C is in view.
    const named = [];
    for (let note = bottom; note <= top; note++) if (note % 12 === 0) named.push(note);
    if (named.length === 0) named.push(low);
    for (const note of named) {
      const label = document.createElement('span');
      label.className = 'pitch-label';
      label.dataset.note = note;
      label.textContent = noteName(note);
      label.style.top = `${(top - note + 0.5) * row}px`;
      axis.appendChild(label);
    }

    const lineStep = barStep(bars, end, width, LINE_SPACING);
    const drawnBars = bars.filter((b, i) => i % lineStep === 0 && b.time <= end);
    figure.dataset.bars = drawnBars.length;
    if (barAxis) {
      const labelStep = Math.max(lineStep, barStep(bars, end, width, LABEL_SPACING));
      let meter = '';
      bars.forEach((bar, i) => {
        const signature = `${bar.beats}/${bar.beatUnit}`;
        const changed = signature !== meter;
        meter = signature;
        if (bar.time >= end || (i % labelStep !== 0 && !changed)) return;
        const label = document.createElement('span');
        label.className = 'bar-label';
        label.dataset.bar = bar.number;
        label.style.left = `${(bar.time / end) * 100}%`;
        label.textContent = String(bar.number);
        if (changed) {
          const small = document.createElement('small');
          small.textContent = ` ${signature}`;
          label.appendChild(small);
        }
        barAxis.appendChild(label);
      });
    }

    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const g = canvas.getContext('2d');
    if (!g) return;
    g.scale(scale, scale);
    // The black keys' rows shaded and a line under each C, as a DAW's roll.
    if (row >= 3) {
      g.fillStyle = 'rgba(30, 35, 45, 0.05)';
      for (let note = bottom; note <= top; note++)
        if (BLACK.has(note % 12)) g.fillRect(0, (top - note) * row, width, row);
    }
    g.fillStyle = 'rgba(30, 35, 45, 0.18)';
    for (const note of named) if (note % 12 === 0) g.fillRect(0, (top - note + 1) * row - 0.5, width, 1);
    g.fillStyle = 'rgba(30, 35, 45, 0.35)';
    for (const bar of drawnBars) g.fillRect(Math.min(width - 1, (bar.time / end) * width), 0, 1, height);

    for (const [k, note] of notes.entries()) {
      g.globalAlpha = 0.4 + (0.6 * note.velocity) / 127;
      const x = (note.start / end) * width;
      const w = Math.max(1.5, (((note.end ?? end) - note.start) / end) * width);
      const y = (top - note.note) * row;
      if (!lane.routes) {
        g.fillStyle = lane.colour;
        g.fillRect(x, y, w, row);
        continue;
      }
      // A note that went to several outputs: a stripe of each colour.
      const pins = lane.routes[k] ?? [];
      if (pins.length === 0) {
        g.fillStyle = NOWHERE;
        g.fillRect(x, y, w, row);
      }
      pins.forEach((pin, i) => {
        g.fillStyle = colourOf(pin);
        g.fillRect(x, y + (i * row) / pins.length, w, row / pins.length);
      });
    }
    g.globalAlpha = 1;
  });
}

// Under the input: how many of its notes went to each output, in that
// output's colour, and how many went nowhere.
function routeLegend(routes, pins, colourOf) {
  const counts = new Map();
  let nowhere = 0;
  for (const pins of routes) {
    if (pins.length === 0) nowhere++;
    for (const pin of pins) counts.set(pin, (counts.get(pin) ?? 0) + 1);
  }
  const list = document.createElement('ul');
  list.className = 'route-legend';
  list.setAttribute('aria-label', 'Where the input notes went');
  const add = (pin, count, colour) => {
    const item = document.createElement('li');
    item.dataset.pin = pin ?? '';
    item.dataset.count = count;
    item.dataset.colour = colour;
    item.style.setProperty('--lane', colour);
    item.innerHTML = '<span class="swatch" aria-hidden="true"></span> ';
    item.append(`${pin ?? 'nowhere'}: ${count} note${count === 1 ? '' : 's'}`);
    list.appendChild(item);
  };
  for (const pin of pins) if (counts.has(pin)) add(pin, counts.get(pin), colourOf(pin));
  if (nowhere) add(null, nowhere, NOWHERE);
  return list;
}

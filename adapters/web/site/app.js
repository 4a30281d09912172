// The page: a module and its settings, a MIDI file through it drawn as piano
// rolls and offered for download, the outputs heard through a small synth,
// and live play through Web MIDI. Everything the modules do, and the reading
// of every MIDI file, is done by the engine (engine.js); this file only
// shows it. The module and its settings are kept in the page's address and
// remembered for the next visit; a service worker (sw.js) keeps the site for
// use offline.
import { createEngine } from './engine.js';
import { Synth } from './synth.js';
import { Piano, TypingKeys, TYPED_NOTES, noteName } from './keyboard.js';
import { drawRolls, routeNotes } from './rolls.js';

const $ = (id) => document.getElementById(id);

const state = {
  engine: null,
  modules: [],
  descriptions: {}, // module name -> one line
  module: null, // the chosen module's description
  settings: {}, // pin name -> value (a choice by its name)
  input: null, // { name, bytes, example: true when the page chose it }
  loads: 0, // files asked for so far: a slower one that is no longer the latest is dropped
  // { lanes: [{ name, colour, messages, notes, bars }, the input's with routes: the outputs of each note],
  //   entries, combined }
  result: null,
  live: null, // while playing: { live: the engine's player, input: the MIDI input }
};
const synth = new Synth();

// --- modules and settings ---------------------------------------------------

// The one-line description each release carries (descriptions.json, written
// by the build); without it, the first line of the help after the name.
function summaryOf(module) {
  if (state.descriptions[module.name]) return state.descriptions[module.name];
  const lines = module.help.split('\n').map((l) => l.trim());
  return lines.find((l) => l && l !== module.name) || '';
}

function settingPins(module) {
  return module.pins.filter((p) => p.direction === 'input' && p.type !== 'midi');
}

function outputPins(module) {
  return module.pins.filter((p) => p.direction === 'output' && p.type === 'midi');
}

function renderModules() {
  const box = $('modules');
  for (const module of state.modules) {
    const id = `module-${module.name}`;
    const row = document.createElement('div');
    row.className = 'module-choice';
    row.innerHTML = `<input type="radio" name="module" id="${id}" value="${module.name}" />
      <label for="${id}"><strong></strong> <span class="summary"></span></label>`;
    row.querySelector('strong').textContent = module.name;
    row.querySelector('.summary').textContent = summaryOf(module);
    row.querySelector('input').addEventListener('change', () => chooseModule(module.name));
    box.appendChild(row);
  }
}

// `settings` (pin name -> value, already checked) over the defaults.
function chooseModule(name, settings = {}) {
  const module = state.modules.find((m) => m.name === name);
  if (!module) return;
  stopLive();
  state.module = module;
  state.settings = {};
  for (const pin of settingPins(module)) state.settings[pin.name] = settings[pin.name] ?? pin.default;
  $(`module-${name}`).checked = true;
  $('help-name').textContent = module.name;
  $('help').textContent = module.help;
  renderSettings();
  renderOutputPorts();
  keepChoice();
  // The example the page put up gives way to the one that suits this module.
  if (state.input?.example && state.input.name !== exampleFor(name)) showExample();
  else processInput();
  refreshPiano();
}

// --- the choice in the address and remembered -------------------------------

// The address holds the module and every setting, as a query in its hash:
// #module=rv_Keyrange&A=36&B=48&C=60&D=72. The same text is remembered in
// the browser for the next visit to a bare address.
const REMEMBERED = 'rv-modules.choice';

function choiceText() {
  const params = new URLSearchParams({ module: state.module.name });
  for (const pin of settingPins(state.module)) params.set(pin.name, String(state.settings[pin.name]));
  return params.toString();
}

// Writes the choice into the address (in place: no new history entry per
// change) and remembers it.
function keepChoice() {
  const text = choiceText();
  if (location.hash.slice(1) !== text) history.replaceState(history.state, '', `#${text}`);
  try {
    localStorage.setItem(REMEMBERED, text);
  } catch {
    // storage refused (a private window, a full disk): the address still holds it
  }
}

// The choice a text such as choiceText() gives, or null when it names no
// module of this page. A setting that does not fit its pin is left out and
// takes its default: a choice must be one of the pin's choices (in any
// case), a number is rounded to a whole one and held within the pin's range.
function parseChoice(text) {
  let params;
  try {
    params = new URLSearchParams(text);
  } catch {
    return null;
  }
  const module = state.modules.find((m) => m.name === params.get('module'));
  if (!module) return null;
  const settings = {};
  for (const pin of settingPins(module)) {
    const raw = params.get(pin.name);
    if (raw === null || raw.trim() === '') continue;
    if (pin.choices?.length) {
      const choice = pin.choices.find((c) => c.name.toLowerCase() === raw.trim().toLowerCase());
      if (choice) settings[pin.name] = choice.name;
      continue;
    }
    const number = Number(raw);
    if (Number.isNaN(number)) continue;
    const min = pin.min ?? -(2 ** 31);
    const max = pin.max ?? 2 ** 31 - 1;
    settings[pin.name] = Math.min(max, Math.max(min, Math.round(number)));
  }
  return { module: module.name, settings };
}

function rememberedChoice() {
  try {
    return localStorage.getItem(REMEMBERED);
  } catch {
    return null;
  }
}

// The address's choice, else the one remembered, else the first module's
// defaults.
function startingChoice() {
  return parseChoice(location.hash.slice(1)) ?? parseChoice(rememberedChoice() ?? '') ??
    { module: state.modules[0].name, settings: {} };
}

// A choice typed into the address, or a link to another one followed.
function followAddress() {
  const choice = parseChoice(location.hash.slice(1));
  if (!choice) {
    keepChoice();
    return;
  }
  if (choice.module === state.module.name) {
    const same = Object.keys(state.settings).every((pin) =>
      state.settings[pin] === (choice.settings[pin] ?? settingPins(state.module).find((p) => p.name === pin).default));
    if (same) return keepChoice();
  }
  chooseModule(choice.module, choice.settings);
}

// What a number setting's value means, beside the field: the note it names
// (rv_Keyrange's bounds), or that it lies beyond every note.
function describeValue(value) {
  if (value < 0) return 'below every note';
  if (value > 127) return 'above every note';
  return noteName(value) ?? '';
}

function rangeText(pin) {
  return pin.min !== undefined && pin.max !== undefined ? ` (${pin.min} to ${pin.max})` : '';
}

function renderSettings() {
  const form = $('settings');
  form.replaceChildren();
  const pins = settingPins(state.module);
  if (pins.length === 0) form.textContent = 'This module has no settings.';
  for (const pin of pins) {
    const id = `setting-${pin.name.replace(/[^A-Za-z0-9]+/g, '-')}`;
    const row = document.createElement('div');
    row.className = 'setting';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = pin.name;
    row.appendChild(label);
    let field;
    if (pin.choices && pin.choices.length) {
      field = document.createElement('select');
      for (const choice of pin.choices) field.add(new Option(choice.name, choice.name));
      field.value = state.settings[pin.name];
    } else {
      field = document.createElement('input');
      field.type = 'number';
      field.step = '1';
      if (pin.min !== undefined) field.min = pin.min;
      if (pin.max !== undefined) field.max = pin.max;
      field.value = state.settings[pin.name];
    }
    field.id = id;
    field.dataset.pin = pin.name;
    row.appendChild(field);
    const hint = document.createElement('output');
    hint.htmlFor = id;
    hint.className = 'hint';
    row.appendChild(hint);
    const update = () => {
      let value = field.value;
      if (field.type === 'number') {
        const number = Number(value);
        const valid = value !== '' && Number.isInteger(number) &&
          (pin.min === undefined || number >= pin.min) && (pin.max === undefined || number <= pin.max);
        field.setAttribute('aria-invalid', valid ? 'false' : 'true');
        if (!valid) {
          hint.textContent = pin.min !== undefined ? `a whole number from ${pin.min} to ${pin.max}` : 'a whole number';
          return;
        }
        value = number;
        hint.textContent = describeValue(number) + rangeText(pin);
      }
      if (state.settings[pin.name] === value) return;
      state.settings[pin.name] = value;
      keepChoice();
      if (state.live) state.live.live.set(pin.name, value);
      processInput();
      refreshPiano();
    };
    field.addEventListener('change', update);
    field.addEventListener('input', update);
    if (field.type === 'number') hint.textContent = describeValue(Number(field.value)) + rangeText(pin);
    form.appendChild(row);
  }
}

// --- a file through the module ---------------------------------------------

// A file to put through the module: `bytes` a promise of its contents.
// `example` when the page chose it rather than the musician.
async function loadFile(name, bytes, { example = false } = {}) {
  const load = ++state.loads;
  let data;
  try {
    data = new Uint8Array(await bytes);
  } catch (error) {
    if (load !== state.loads) return;
    $('file-status').textContent = `${name}: could not be read (${error.message}).`;
    $('file-status').className = 'error';
    return;
  }
  if (load !== state.loads) return; // another file was asked for meanwhile
  state.input = { name, bytes: data, example };
  processInput();
}

// The built-in example that shows what each module does.
const EXAMPLES = { rv_Keyrange: 'two-hands.mid', rv_Solonote: 'bass-and-chords.mid', rv_Sixteenway: 'four-channels.mid' };
function exampleFor(module) {
  return EXAMPLES[module] ?? Object.values(EXAMPLES)[0];
}

async function fetchExample(file) {
  const response = await fetch(`examples/${encodeURIComponent(file)}`);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// The example for the module chosen, through it, while no file was chosen.
function showExample() {
  const file = exampleFor(state.module.name);
  $('example').value = file;
  loadFile(file, fetchExample(file), { example: true });
}

function baseName(name) {
  return name.replace(/\.(mid|midi|smf)$/i, '');
}

function processInput() {
  const status = $('file-status');
  if (!state.input || !state.module) return;
  let entries;
  let engineMs;
  let lanes;
  const started = performance.now();
  const { name: module } = state.module;
  const settings = { ...state.settings };
  const { bytes, name } = state.input;
  try {
    entries = state.engine.processFile(module, settings, bytes, { name });
    engineMs = performance.now() - started;
    // The input and each output as messages to play and notes to draw.
    lanes = [{ name: 'Input', colour: INPUT_COLOUR, ...state.engine.readFile(bytes, { name }) }];
    for (const entry of entries)
      lanes.push({ name: entry.pin, colour: outputColour(entry.pin), ...state.engine.readFile(entry.midiFileBytes) });
  } catch (error) {
    state.result = null;
    $('result').hidden = true;
    status.textContent = error.message;
    status.className = 'error';
    return;
  }
  // Where each input note went, as the engine saw the module send it.
  lanes[0].routes = routeNotes(entries, lanes[0].notes.length);
  // How long the engine and the whole redraw took, for the page's benchmark.
  status.dataset.engineMs = engineMs.toFixed(1);
  // The file with every output is made when asked for, not on every change.
  const combined = () => state.engine.processFile(module, settings, bytes, { name, combined: true })[0].midiFileBytes;
  state.result = { lanes, entries, combined };
  const silent = outputPins(state.module).map((p) => p.name).filter((n) => !entries.some((e) => e.pin === n));
  const sent = lanes.slice(1).reduce((sum, lane) => sum + lane.messages.length, 0);
  status.className = '';
  status.textContent = `${state.input.name}: ${lanes[0].messages.length} messages in, ${sent} out` +
    (silent.length ? `; nothing on ${silent.join(', ')}` : '');
  $('result').hidden = false;
  drawResult();
  renderDownloads();
  status.dataset.totalMs = (performance.now() - started).toFixed(1);
}

// The input's colour where the outputs its notes went to are not known, and
// one colour per output pin, in pin order (rv_Sixteenway has sixteen).
const INPUT_COLOUR = '#3b4252';
const OUTPUT_COLOURS = ['#2958c7', '#c7442a', '#2a8f4a', '#8a3fc0', '#c08a12', '#0e8a8f', '#c2347a', '#6b7d12',
  '#8c5a2b', '#4a4fd8', '#d0601a', '#1f6f5a', '#a23b4a', '#5c8f2a', '#7a4fa0', '#2f6f9f'];

function drawResult() {
  const { lanes } = state.result;
  drawRolls($('rolls'), lanes, lanes[0].bars, { colourOf: outputColour, pins: outputPins(state.module).map((p) => p.name) });
}

function renderDownloads() {
  const list = $('downloads');
  for (const a of list.querySelectorAll('a')) if (a.href.startsWith('blob:')) URL.revokeObjectURL(a.href);
  list.replaceChildren();
  const base = baseName(state.input.name);
  // `bytes` is the file, or a function that makes it on the first click.
  const add = (label, fileName, bytes) => {
    const item = document.createElement('li');
    const link = document.createElement('a');
    const url = (data) => URL.createObjectURL(new Blob([data], { type: 'audio/midi' }));
    if (typeof bytes === 'function') {
      link.href = '#';
      link.addEventListener('click', () => {
        if (link.getAttribute('href') === '#') link.href = url(bytes());
      });
    } else {
      link.href = url(bytes);
    }
    link.download = fileName;
    link.textContent = label;
    item.appendChild(link);
    list.appendChild(item);
  };
  const { entries, combined } = state.result;
  if (entries.length === 0) {
    list.innerHTML = '<li>No output sent anything.</li>';
    return;
  }
  add(`All outputs, one track each (${base} ${state.module.name}.mid)`, `${base} ${state.module.name}.mid`, combined);
  for (const entry of entries) add(`${entry.pin} only`, `${base} ${entry.pin}.mid`, entry.midiFileBytes);
}

function playLanes(lanes) {
  if (!synth.start()) {
    $('file-status').textContent = 'This browser has no Web Audio to play with.';
    return;
  }
  synth.silence();
  const start = synth.context.currentTime + 0.1;
  for (const { lane, messages } of lanes)
    for (const m of messages) synth.play(lane, m.bytes, start + m.time);
}

// --- live play through Web MIDI --------------------------------------------

const midi = { access: null };
const MONITOR_LINES = 12;

function say(text, isError) {
  const status = $('midi-status');
  status.textContent = text;
  status.className = isError ? 'error' : '';
}

// The plain sentence for each way Web MIDI can fail; files and the built-in
// synth work without it.
const STILL_WORKS = 'Files and the built-in synth still work.';
function midiFailure(error) {
  if (!navigator.requestMIDIAccess)
    return `This browser has no Web MIDI (use Chrome or Edge, or allow MIDI in Firefox). ${STILL_WORKS}`;
  if (error && (error.name === 'SecurityError' || error.name === 'NotAllowedError'))
    return `MIDI access was refused: allow MIDI devices for this page in the browser's site settings to play live. ${STILL_WORKS}`;
  const detail = error && error.message ? ` (${error.message})` : '';
  return `Web MIDI is there but could not start${detail}: check that your MIDI devices are connected and that no other program holds them. ${STILL_WORKS}`;
}

async function connectMidi() {
  if (!navigator.requestMIDIAccess) {
    say(midiFailure(null), true);
    return;
  }
  try {
    midi.access = await navigator.requestMIDIAccess({ sysex: false });
  } catch (error) {
    say(midiFailure(error), true);
    return;
  }
  midi.access.onstatechange = () => renderPorts();
  renderPorts();
  $('live-setup').hidden = false;
}

function portsOf(map) {
  const ports = [];
  map.forEach((port) => ports.push(port));
  return ports;
}

function renderPorts() {
  const inputs = portsOf(midi.access.inputs);
  const select = $('midi-input');
  const kept = select.value;
  select.replaceChildren(...inputs.map((p) => new Option(p.name, p.id)));
  if (inputs.some((p) => p.id === kept)) select.value = kept;
  say(inputs.length ? `${inputs.length} MIDI input${inputs.length === 1 ? '' : 's'} and ${portsOf(midi.access.outputs).length} outputs found.`
    : 'No MIDI input found: connect a keyboard (the list updates by itself).', inputs.length === 0);
  renderOutputPorts();
}

function renderOutputPorts() {
  const box = $('output-ports');
  if (!midi.access || !state.module) return;
  const outputs = portsOf(midi.access.outputs);
  const kept = {};
  for (const s of box.querySelectorAll('select')) kept[s.dataset.pin] = s.value;
  box.replaceChildren();
  outputPins(state.module).forEach((pin, index) => {
    const id = `out-${index}`;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = pin.name;
    const select = document.createElement('select');
    select.id = id;
    select.dataset.pin = pin.name;
    select.add(new Option('(nowhere)', ''));
    select.add(new Option('Built-in synth', 'synth'));
    for (const port of outputs) select.add(new Option(port.name, port.id));
    select.value = kept[pin.name] ?? 'synth';
    if (select.selectedIndex < 0) select.value = '';
    box.append(label, select);
  });
  // Notes played on the page go the new ways from their next note on.
  if (state.live && !state.live.input) stopLive();
}

function monitor(text) {
  const list = $('monitor');
  const item = document.createElement('li');
  item.textContent = text;
  list.prepend(item);
  while (list.children.length > MONITOR_LINES) list.lastChild.remove();
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
}

// Where each output goes: the port chosen for it under "Use my MIDI ports",
// or, before any ports are listed, the built-in synth for every output.
function currentRoutes() {
  const routes = new Map(); // pin name -> 'synth' | MIDIOutput
  const selects = $('output-ports').querySelectorAll('select');
  if (!midi.access || selects.length === 0) {
    for (const pin of outputPins(state.module)) routes.set(pin.name, 'synth');
    return routes;
  }
  const outputs = portsOf(midi.access.outputs);
  for (const select of selects) {
    if (select.value === 'synth') routes.set(select.dataset.pin, 'synth');
    else if (select.value) routes.set(select.dataset.pin, outputs.find((p) => p.id === select.value));
  }
  return routes;
}

// The engine's player for the chosen module, taking the MIDI input's
// messages (`input`, or null while only the page plays) and the notes played
// on the page alike; what it sends goes to the routes and lights the piano.
function openPlayer(input) {
  const routes = currentRoutes();
  const usesSynth = [...routes.values()].includes('synth');
  if (usesSynth) synth.start();
  const lanes = new Map(outputPins(state.module).map((p) => [p.name, outputLane(p.name)]));
  const live = state.engine.live(state.module.name, state.settings);
  live.onMessage(({ pin, bytes, timeMs }) => {
    monitor(`out ${pin}: ${hex(bytes)}`);
    showSounding(pin, bytes);
    const route = routes.get(pin);
    if (route === 'synth') synth.play(lanes.get(pin) ?? 1, bytes, synth.audioTime(timeMs));
    else if (route) route.send(bytes, timeMs);
  });
  state.live = { live, input, usesSynth };
  return state.live;
}

// One message into the player, from the MIDI input or from the page.
function playInput(bytes, timeStamp) {
  monitor(`in: ${hex(bytes)}`);
  showHeld(bytes);
  state.live.live.send(bytes, timeStamp);
}

function startLive() {
  stopLive();
  const input = portsOf(midi.access.inputs).find((p) => p.id === $('midi-input').value);
  if (!input) {
    say('Choose a MIDI input first.', true);
    return;
  }
  openPlayer(input);
  input.onmidimessage = (event) => playInput(event.data, event.timeStamp);
  $('live-start').disabled = true;
  $('live-stop').disabled = false;
  say(`Playing: ${input.name} through ${state.module.name}.`);
}

// Ends the player, and with it every note the module left sounding.
function stopLive() {
  if (!state.live) return;
  const { live, input } = state.live;
  if (input) input.onmidimessage = null;
  state.live = null;
  try {
    live.stop();
  } finally {
    forgetPlayed();
  }
  if (!input) return;
  $('live-start').disabled = false;
  $('live-stop').disabled = true;
  say('Stopped: every note the module left sounding has been ended.');
}

// --- playing on the page: the computer keyboard and the piano ----------------

const PIANO_FIRST = 24; // C1
const PIANO_LAST = 84; // C6
const played = {
  notes: new Map(), // note -> { count: presses holding it, channel: its note-on's }
  velocity: 100,
  channel: 0,
  held: new Map(), // note -> note-ons into the player not yet ended, from any source
  sounding: new Map(), // pin -> Map(note -> note-ons not yet ended)
};
let piano;
let typing;

function outputColour(pin) {
  const index = outputPins(state.module).findIndex((p) => p.name === pin);
  return OUTPUT_COLOURS[Math.max(0, index) % OUTPUT_COLOURS.length];
}

// The synth's sound for an output: the same as it has live (lane 0 is the input's).
function outputLane(pin) {
  return outputPins(state.module).findIndex((p) => p.name === pin) + 1;
}

// Where each key's note goes under the settings as they stand, asked of the
// module itself: each note struck and let go on a player of its own.
function keyOutputs() {
  const outputs = [];
  let player;
  try {
    player = state.engine.live(state.module.name, state.settings);
  } catch {
    return outputs;
  }
  let pin = null;
  player.onMessage((m) => {
    if (pin === null && (m.bytes[0] & 0xf0) === 0x90 && m.bytes[2] > 0) pin = m.pin;
  });
  let time = 0;
  for (let note = PIANO_FIRST; note <= PIANO_LAST; note++) {
    pin = null;
    player.send([0x90 | played.channel, note, 100], time);
    player.send([0x80 | played.channel, note, 0], time);
    outputs[note] = pin === null ? null : { pin, colour: outputColour(pin) };
    time += 1;
  }
  player.stop(time);
  return outputs;
}

// The settings that are notes (a range from below 0 to above 127, as
// rv_Keyrange's bounds), for handles on the piano.
function noteBounds() {
  return settingPins(state.module)
    .filter((p) => p.min !== undefined && p.min <= 0 && p.max >= 127 && !p.choices?.length)
    .map((p) => ({ pin: p.name, value: state.settings[p.name], min: p.min, max: p.max }));
}

function refreshPiano() {
  if (!piano || !state.module) return;
  piano.colour(keyOutputs());
  piano.showBounds(noteBounds());
  renderSoundingList();
}

// A handle dragged on the piano sets its bound as typing it into the
// settings would.
function moveBound(pin, value) {
  const field = $('settings').querySelector(`[data-pin="${CSS.escape(pin)}"]`);
  if (!field) return;
  field.value = String(value);
  field.dispatchEvent(new Event('change'));
}

function pressNote(note) {
  const entry = played.notes.get(note);
  if (entry) {
    entry.count++;
    return;
  }
  if (!state.module) return;
  played.notes.set(note, { count: 1, channel: played.channel });
  try {
    if (!state.live) openPlayer(null);
    else if (state.live.usesSynth) synth.start();
    playInput([0x90 | played.channel, note, played.velocity], performance.now());
  } catch (error) {
    played.notes.delete(note);
    pianoSay(error.message, true);
  }
}

function releaseNote(note) {
  const entry = played.notes.get(note);
  if (!entry) return;
  if (--entry.count > 0) return;
  played.notes.delete(note);
  if (state.live) playInput([0x80 | entry.channel, note, 0], performance.now());
}

// Every note played on the page ended: the page or its tab was left.
function releaseAllPlayed() {
  typing.forget();
  piano.forget();
  for (const [note, entry] of [...played.notes]) {
    entry.count = 1;
    releaseNote(note);
  }
}

// The player has stopped and ended its notes itself.
function forgetPlayed() {
  played.notes.clear();
  typing?.forget();
  piano?.forget();
  for (const note of played.held.keys()) piano?.held(note, false);
  played.held.clear();
  const notes = new Set();
  for (const map of played.sounding.values()) for (const note of map.keys()) notes.add(note);
  played.sounding.clear();
  for (const note of notes) piano?.sounding(note, []);
  renderSoundingList();
}

// Counts a note's starts and ends in `map`; returns the note, or null.
function countNote(map, bytes) {
  const kind = bytes[0] & 0xf0;
  if (kind !== 0x90 && kind !== 0x80) return null;
  const note = bytes[1];
  const count = map.get(note) ?? 0;
  if (kind === 0x90 && bytes[2] > 0) map.set(note, count + 1);
  else if (count > 1) map.set(note, count - 1);
  else map.delete(note);
  return note;
}

function showHeld(bytes) {
  const note = countNote(played.held, bytes);
  if (note !== null) piano?.held(note, played.held.has(note));
}

function showSounding(pin, bytes) {
  if (!played.sounding.has(pin)) played.sounding.set(pin, new Map());
  const note = countNote(played.sounding.get(pin), bytes);
  if (note === null) return;
  const on = [];
  for (const [name, notes] of played.sounding) if (notes.has(note)) on.push({ pin: name, colour: outputColour(name) });
  piano?.sounding(note, on);
  renderSoundingList();
}

// Each output with its colour and the notes sounding on it now.
function renderSoundingList() {
  const list = $('piano-outputs');
  if (!state.module) return;
  const pins = outputPins(state.module);
  if (list.children.length !== pins.length || [...list.children].some((li, i) => li.dataset.pin !== pins[i].name)) {
    list.replaceChildren(...pins.map((pin) => {
      const item = document.createElement('li');
      item.dataset.pin = pin.name;
      item.style.setProperty('--lane', outputColour(pin.name));
      item.innerHTML = '<span class="swatch" aria-hidden="true"></span><span class="pin"></span>: <span class="notes"></span>';
      item.querySelector('.pin').textContent = pin.name;
      return item;
    }));
  }
  for (const item of list.children) {
    const notes = [...(played.sounding.get(item.dataset.pin)?.keys() ?? [])].sort((a, b) => a - b);
    item.querySelector('.notes').textContent = notes.length ? notes.map(noteName).join(' ') : '–';
    item.classList.toggle('active', notes.length > 0);
  }
}

function pianoSay(text, isError) {
  const status = $('piano-status');
  status.textContent = text;
  status.className = isError ? 'error' : '';
}

function showOctave() {
  const base = typing.base;
  $('octave').textContent = `${noteName(base)} to ${noteName(Math.min(127, base + 17))}`;
  const labels = new Map();
  for (const [code, offset] of Object.entries(TYPED_NOTES)) labels.set(base + offset, typedLabel(code));
  piano.typed(labels);
  $('octave-down').disabled = base <= 0;
  $('octave-up').disabled = base >= 120;
}

function setVelocity(value) {
  played.velocity = Math.min(127, Math.max(1, Math.round(value)));
  $('velocity').value = played.velocity;
  $('velocity-value').textContent = played.velocity;
}

// The letter on each physical key, as the layout in use names it where the
// browser says (Chromium's keyboard map), else as a US keyboard names it.
let layout = null;
function typedLabel(code) {
  const letter = layout?.get(code);
  if (letter) return letter.toUpperCase();
  return { Semicolon: ';', Quote: "'" }[code] ?? code.replace('Key', '');
}

function wirePiano() {
  piano = new Piano($('piano'), {
    first: PIANO_FIRST,
    last: PIANO_LAST,
    press: pressNote,
    release: releaseNote,
    moveBound,
  });
  typing = new TypingKeys(window, {
    base: 60,
    press: pressNote,
    release: releaseNote,
    octave: (step) => {
      typing.base = Math.min(120, Math.max(0, typing.base + 12 * step));
      showOctave();
    },
    velocity: (step) => setVelocity(played.velocity + step),
    enabled: () => $('typing-plays').checked,
  });
  $('octave-down').addEventListener('click', () => typing.octave(-1));
  $('octave-up').addEventListener('click', () => typing.octave(1));
  $('velocity').addEventListener('input', (event) => setVelocity(Number(event.target.value)));
  for (let channel = 1; channel <= 16; channel++) $('channel').add(new Option(String(channel), String(channel)));
  $('channel').addEventListener('change', (event) => {
    played.channel = Number(event.target.value) - 1;
    refreshPiano();
  });
  // Leaving the page or its tab lets go of every key: no note is left on.
  window.addEventListener('blur', releaseAllPlayed);
  window.addEventListener('pagehide', releaseAllPlayed);
  document.addEventListener('visibilitychange', () => document.hidden && releaseAllPlayed());
  // The page's own player takes new routes with its next note.
  $('output-ports').addEventListener('change', () => state.live && !state.live.input && stopLive());
  setVelocity(played.velocity);
  showOctave();
  navigator.keyboard?.getLayoutMap?.().then((map) => {
    layout = map;
    showOctave();
  }, () => {});
}

// --- start ------------------------------------------------------------------

async function loadExamples() {
  try {
    const response = await fetch('examples/index.json');
    if (!response.ok) return false;
    for (const example of await response.json()) $('example').add(new Option(example.title, example.file));
    return true;
  } catch {
    return false; // no examples in this build: files still work
  }
}

// The site kept by the browser for use offline (and so installable as an
// app), where service workers run: over https, or http on this computer.
function keepOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
    $('offline').textContent = 'This page now works offline too: your browser keeps a copy.';
  }, () => {
    // not kept: the page works online as before
  });
}

function wireFileInputs() {
  $('file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (!file) return;
    $('example').value = '';
    loadFile(file.name, file.arrayBuffer());
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const file = event.dataTransfer.files[0];
    if (!file) return;
    $('example').value = '';
    loadFile(file.name, file.arrayBuffer());
  });
  $('example').addEventListener('change', (event) => {
    const file = event.target.value;
    if (file) loadFile(file, fetchExample(file));
  });
  $('play-input').addEventListener('click', () => playLanes([{ lane: 0, messages: state.result.lanes[0].messages }]));
  $('play-output').addEventListener('click', () =>
    playLanes(state.result.lanes.slice(1).map((l) => ({ lane: outputLane(l.name), messages: l.messages }))));
  $('stop-playing').addEventListener('click', () => synth.silence());
  $('midi-connect').addEventListener('click', connectMidi);
  $('live-start').addEventListener('click', startLive);
  $('live-stop').addEventListener('click', stopLive);
}

async function main() {
  try {
    state.engine = await createEngine();
  } catch (error) {
    $('status').textContent = `The modules could not be loaded: ${error.message}. The page must be served over http(s), not opened as a file.`;
    $('status').className = 'error';
    return;
  }
  state.modules = state.engine.modules();
  try {
    const response = await fetch('descriptions.json');
    if (response.ok) state.descriptions = await response.json();
  } catch {
    // the help's own first line will do
  }
  renderModules();
  wireFileInputs();
  wirePiano();
  const choice = startingChoice();
  chooseModule(choice.module, choice.settings);
  window.addEventListener('hashchange', followAddress);
  $('status').textContent = '';
  $('status').hidden = true;
  document.querySelector('main').hidden = false;
  document.body.dataset.ready = 'true';
  document.body.dataset.readyMs = performance.now().toFixed(1); // since the page was asked for
  // Before any file is chosen, the module's example shows what it does.
  if (await loadExamples() && !state.input && state.loads === 0) showExample();
  keepOffline();
}

main();

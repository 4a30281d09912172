// Two ways to play notes without a MIDI keyboard: the computer's keyboard,
// typed as DAWs let you type notes, and a piano drawn on the page, played
// with the mouse, a pen or several fingers. Both only say which note is
// pressed and released; app.js puts the notes through the module. The piano
// also shows what the module does: each key in the colour of the output its
// note goes to, the keys held, the notes sounding, and rv_Keyrange's bounds
// as handles to drag.

const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const BLACK = new Set([1, 3, 6, 8, 10]);

// "C4" for 60, as kvhost and most DAWs name notes; null outside 0 to 127.
export function noteName(note) {
  if (!Number.isInteger(note) || note < 0 || note > 127) return null;
  return NAMES[note % 12] + (Math.floor(note / 12) - 1);
}

// --- the computer keyboard --------------------------------------------------

// Physical keys (KeyboardEvent.code, the same on every layout) and the
// semitones above the lowest note they play: a row of white keys from C with
// the black keys in the row above, as on a piano.
export const TYPED_NOTES = {
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7, KeyY: 8, KeyH: 9,
  KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14, KeyP: 15, Semicolon: 16, Quote: 17,
};
const OCTAVE_DOWN = 'KeyZ';
const OCTAVE_UP = 'KeyX';
const SOFTER = 'KeyC';
const LOUDER = 'KeyV';
export const VELOCITY_STEP = 16;

// Fields that take letters themselves: typing in them never plays.
const KEEPS_LETTERS = new Set(['button', 'checkbox', 'radio', 'range', 'reset', 'submit', 'file', 'color', 'image']);
function takesTyping(element) {
  if (!element || element === document.body) return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return tag === 'INPUT' && !KEEPS_LETTERS.has(element.type);
}

// Listens on `target` (the window) for the keys above. `press(note)` and
// `release(note)` play; `octave(step)` and `velocity(step)` move the lowest
// note and the velocity; `enabled()` says whether typing plays at all.
export class TypingKeys {
  constructor(target, { base, press, release, octave, velocity, enabled }) {
    this.base = base; // the note KeyA plays
    this.held = new Map(); // code -> the note it started (null when none)
    this.press = press;
    this.release = release;
    target.addEventListener('keydown', (event) => this.#down(event));
    target.addEventListener('keyup', (event) => this.#up(event));
    this.octave = octave;
    this.velocity = velocity;
    this.enabled = enabled;
  }

  #down(event) {
    const { code } = event;
    const playing = code in TYPED_NOTES;
    const control = [OCTAVE_DOWN, OCTAVE_UP, SOFTER, LOUDER].includes(code);
    if (!playing && !control) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.defaultPrevented) return;
    if (!this.enabled() || takesTyping(event.target)) return;
    event.preventDefault();
    // A key held down repeats its keydown: only the first one plays.
    if (event.repeat || this.held.has(code)) return;
    if (control) {
      if (code === OCTAVE_DOWN || code === OCTAVE_UP) this.octave(code === OCTAVE_UP ? 1 : -1);
      else this.velocity(code === LOUDER ? VELOCITY_STEP : -VELOCITY_STEP);
      this.held.set(code, null);
      return;
    }
    const note = this.base + TYPED_NOTES[code];
    this.held.set(code, note <= 127 ? note : null);
    if (note <= 127) this.press(note);
  }

  // A key let go always ends its note, whatever else is held or focused.
  #up(event) {
    if (!this.held.has(event.code)) return;
    const note = this.held.get(event.code);
    this.held.delete(event.code);
    if (note !== null) this.release(note);
  }

  // Forgets every key held (their notes are ended by the caller).
  forget() {
    this.held.clear();
  }
}

// --- the piano on the page --------------------------------------------------

// Keys from `first` to `last` (both C, so the drawing is whole octaves) as
// buttons named by their notes, in a box that takes pointers and keys.
export class Piano {
  constructor(box, { first, last, press, release, moveBound }) {
    this.box = box;
    this.first = first;
    this.last = last;
    this.press = press;
    this.release = release;
    this.moveBound = moveBound; // (pin name, value): a handle was moved
    this.pointers = new Map(); // pointerId -> the note it holds (null between keys)
    this.keys = new Map(); // note -> its button
    this.bounds = [];
    this.#draw();
  }

  #whiteCount() {
    let count = 0;
    for (let n = this.first; n <= this.last; n++) if (!BLACK.has(n % 12)) count++;
    return count;
  }

  // Each key placed in percent of the keyboard's width, so the boundary
  // between any two notes is known without measuring.
  #draw() {
    const keys = document.createElement('div');
    keys.className = 'piano-keys';
    this.edges = new Map(); // note -> its left edge, 0 to 1
    const whites = this.#whiteCount();
    const width = 1 / whites;
    let white = 0;
    for (let note = this.first; note <= this.last; note++) {
      const black = BLACK.has(note % 12);
      const key = document.createElement('button');
      key.type = 'button';
      key.className = black ? 'key black' : 'key white';
      key.dataset.note = note;
      key.tabIndex = note === 60 ? 0 : -1;
      key.setAttribute('aria-pressed', 'false');
      const left = black ? white * width - width * 0.3 : white * width;
      key.style.left = `${left * 100}%`;
      key.style.width = `${(black ? width * 0.6 : width) * 100}%`;
      this.edges.set(note, black ? left : white * width);
      const label = document.createElement('span');
      label.className = 'key-label';
      if (note % 12 === 0) label.textContent = noteName(note);
      const typed = document.createElement('span');
      typed.className = 'key-typed';
      typed.setAttribute('aria-hidden', 'true');
      key.append(typed, label);
      keys.appendChild(key);
      this.keys.set(note, key);
      if (!black) white++;
    }
    this.edges.set(this.last + 1, 1);
    this.handles = document.createElement('div');
    this.handles.className = 'piano-bounds';
    this.box.replaceChildren(this.handles, keys);
    this.keysBox = keys;

    keys.addEventListener('pointerdown', (event) => this.#pointerDown(event));
    keys.addEventListener('pointermove', (event) => this.#pointerMove(event));
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
      keys.addEventListener(type, (event) => this.#pointerUp(event));
    keys.addEventListener('contextmenu', (event) => event.preventDefault());
    keys.addEventListener('keydown', (event) => this.#keyDown(event));
    keys.addEventListener('keyup', (event) => this.#keyUp(event));
  }

  #noteAt(x, y) {
    const key = document.elementFromPoint(x, y)?.closest?.('.key');
    return key && this.keysBox.contains(key) ? Number(key.dataset.note) : null;
  }

  #pointerDown(event) {
    const key = event.target.closest('.key');
    if (!key || event.button !== 0 || this.pointers.has(event.pointerId)) return;
    event.preventDefault(); // no text selection, no focus taken from a field
    this.keysBox.setPointerCapture(event.pointerId);
    const note = Number(key.dataset.note);
    this.pointers.set(event.pointerId, note);
    this.press(note);
  }

  // A pointer sliding onto another key ends its note and starts that key's.
  #pointerMove(event) {
    if (!this.pointers.has(event.pointerId)) return;
    const held = this.pointers.get(event.pointerId);
    const note = this.#noteAt(event.clientX, event.clientY);
    if (note === held) return;
    this.pointers.set(event.pointerId, note);
    if (held !== null) this.release(held);
    if (note !== null) this.press(note);
  }

  #pointerUp(event) {
    if (!this.pointers.has(event.pointerId)) return;
    const held = this.pointers.get(event.pointerId);
    this.pointers.delete(event.pointerId);
    if (held !== null) this.release(held);
  }

  // The keys as one control: the arrows move between them, Space or Enter
  // plays the focused one for as long as it is held.
  #keyDown(event) {
    const key = event.target.closest('.key');
    if (!key) return;
    const note = Number(key.dataset.note);
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowDown: -12, ArrowUp: 12, Home: -999, End: 999 };
    if (event.key in moves) {
      event.preventDefault();
      const next = Math.min(this.last, Math.max(this.first, note + moves[event.key]));
      this.focusKey(next);
    } else if (event.key === ' ' || event.key === 'Enter') {
      event.preventDefault();
      if (event.repeat || key.dataset.down) return;
      key.dataset.down = 'true';
      this.press(note);
    }
  }

  #keyUp(event) {
    const key = event.target.closest('.key');
    if (!key || !key.dataset.down || (event.key !== ' ' && event.key !== 'Enter')) return;
    delete key.dataset.down;
    this.release(Number(key.dataset.note));
  }

  focusKey(note) {
    for (const key of this.keys.values()) key.tabIndex = -1;
    const key = this.keys.get(note);
    key.tabIndex = 0;
    key.focus();
  }

  // Forgets every pointer and key held (their notes are ended by the caller).
  forget() {
    this.pointers.clear();
    for (const key of this.keys.values()) delete key.dataset.down;
  }

  // outputs: note -> { pin, colour } or null for a note the module drops.
  colour(outputs) {
    for (const [note, key] of this.keys) {
      const output = outputs[note];
      const name = noteName(note);
      if (output) {
        key.style.setProperty('--zone', output.colour);
        key.dataset.pin = output.pin;
        key.setAttribute('aria-label', `${name}, ${output.pin}`);
        key.title = `${name}: ${output.pin}`;
      } else {
        key.style.removeProperty('--zone');
        delete key.dataset.pin;
        key.setAttribute('aria-label', `${name}, sent nowhere`);
        key.title = `${name}: sent nowhere`;
      }
    }
  }

  held(note, down) {
    const key = this.keys.get(note);
    if (!key) return;
    key.classList.toggle('held', down);
    key.setAttribute('aria-pressed', down ? 'true' : 'false');
  }

  // The outputs `note` sounds on now ([{pin, colour}], empty when silent).
  sounding(note, outputs) {
    const key = this.keys.get(note);
    if (!key) return;
    if (outputs.length) {
      key.dataset.sounding = outputs.map((o) => o.pin).join(', ');
      key.style.setProperty('--sounding', outputs[0].colour);
    } else {
      delete key.dataset.sounding;
      key.style.removeProperty('--sounding');
    }
  }

  // The letters of the computer keyboard on the keys they play.
  typed(labels) {
    for (const [note, key] of this.keys) key.querySelector('.key-typed').textContent = labels.get(note) ?? '';
  }

  // Handles between the keys for the settings that are notes (rv_Keyrange's
  // bounds): [{pin, value, min, max}]. A handle outside the keys waits at
  // their end; dragging or the arrow keys move it through moveBound.
  showBounds(bounds) {
    if (this.bounds.map((b) => b.pin).join() !== bounds.map((b) => b.pin).join()) {
      this.handles.replaceChildren();
      for (const bound of bounds) this.handles.appendChild(this.#handle(bound.pin));
    }
    this.bounds = bounds;
    const seen = new Map(); // position -> handles already there
    bounds.forEach((bound, index) => {
      const handle = this.handles.children[index];
      const at = Math.min(this.last + 1, Math.max(this.first, bound.value));
      const stacked = seen.get(at) ?? 0;
      seen.set(at, stacked + 1);
      handle.style.left = `${this.edges.get(at) * 100}%`;
      handle.style.setProperty('--stack', stacked);
      handle.setAttribute('aria-valuemin', bound.min);
      handle.setAttribute('aria-valuemax', bound.max);
      handle.setAttribute('aria-valuenow', bound.value);
      const name = noteName(bound.value);
      handle.setAttribute('aria-valuetext', name ? `${bound.value}, ${name}` :
        `${bound.value}, ${bound.value < 0 ? 'below' : 'above'} every note`);
      handle.title = `${bound.pin} = ${name ?? bound.value}: drag, or use the arrow keys`;
      handle.classList.toggle('outside', bound.value !== at);
    });
  }

  #handle(pin) {
    const handle = document.createElement('div');
    handle.className = 'bound';
    handle.dataset.pin = pin;
    handle.tabIndex = 0;
    handle.setAttribute('role', 'slider');
    handle.setAttribute('aria-label', `Bound ${pin}`);
    handle.setAttribute('aria-orientation', 'horizontal');
    const tab = document.createElement('span');
    tab.className = 'bound-tab';
    tab.textContent = pin;
    handle.appendChild(tab);
    const bound = () => this.bounds.find((b) => b.pin === pin);
    const set = (value) => {
      const { min, max } = bound();
      this.moveBound(pin, Math.min(max, Math.max(min, value)));
    };
    handle.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      handle.setPointerCapture(event.pointerId);
      handle.focus();
      handle.dataset.dragging = event.pointerId;
    });
    handle.addEventListener('pointermove', (event) => {
      if (handle.dataset.dragging !== String(event.pointerId)) return;
      const value = this.#nearestEdge(event.clientX);
      if (value !== bound().value) set(value);
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
      handle.addEventListener(type, () => delete handle.dataset.dragging);
    handle.addEventListener('keydown', (event) => {
      const { value, min, max } = bound();
      const steps = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageDown: -12, PageUp: 12 };
      if (event.key in steps) set(value + steps[event.key]);
      else if (event.key === 'Home') set(min);
      else if (event.key === 'End') set(max);
      else return;
      event.preventDefault();
    });
    return handle;
  }

  // The note whose left edge lies nearest to x (a bound at that note puts
  // it in the zone above).
  #nearestEdge(x) {
    const box = this.keysBox.getBoundingClientRect();
    const at = (x - box.left) / box.width;
    let best = this.first;
    for (const [note, edge] of this.edges)
      if (Math.abs(edge - at) < Math.abs(this.edges.get(best) - at)) best = note;
    return best;
  }
}

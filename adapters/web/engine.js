// engine.js: the rv modules in a web page or in Node, compiled to
// WebAssembly from the same sources as the plug-ins and kvhost. An ES
// module; rv-modules.js and rv-modules.wasm lie beside it.
//
//   import { createEngine } from "./engine.js";
//   const engine = await createEngine();
//
// engine.modules()
//   Every module, in name order, as the modules describe themselves:
//   [{name, help, pins: [{index, name, direction, type, default, choices,
//   min, max}]}]. direction is "input" or "output"; type "midi", "integer",
//   "enumeration" ...; default the value a setting starts with (a number,
//   or a choice's name), null for the MIDI pins; choices [{name, value}] for
//   a choice setting, else null; min and max only where the module gives a
//   range (rv_Keyrange's bounds, -1 to 128).
//
// engine.processFile(moduleName, settings, midiFileBytes, options)
//   Puts a Standard MIDI File (format 0 or 1; a text event list is read too,
//   as kvhost reads one) through a module, as `kvhost run` does. Returns one
//   entry per output pin that sent anything, in pin order:
//   [{pin: "Zone 1", midiFileBytes: Uint8Array, inputNotes: Uint32Array},
//   ...], each the file `kvhost run MODULE in.mid --set ... --only PIN -o
//   out.mid` writes: a conductor track with the song's timing grid and one
//   track of that pin. inputNotes: the notes of the input the pin started,
//   ascending, each an index into readFile(midiFileBytes).notes: those whose
//   note-on made the module send a note-on of the same key on that pin while
//   it handled it, at once or later (rv_Solonote's re-trigger). A note-on a
//   module sends while it handles anything else (rv_Solonote's held note
//   sounding again when the note above it is released) starts none: a note
//   swallowed when it was played is in no entry's inputNotes.
//   With options.combined, one entry instead, {pin: null, midiFileBytes},
//   the file of `kvhost run MODULE in.mid --set ... -o out.mid`: a track for
//   every output pin that sent anything (always written, even with none).
//   settings: {pinName: value}, applied in order, like --set PIN=VALUE: a
//   number, or for a choice setting a choice's name (any case) or the
//   number it stands for. options.sampleRate: samples a second the song is
//   played at (default 44100, as kvhost's --sample-rate; it decides where a
//   message a module delays lands); options.name: the file's name, which
//   begins an error about its contents (default "input").
//
// engine.readFile(midiFileBytes, options) -> {messages, notes, bars}
//   A file as processFile reads it (a Standard MIDI File, or else a text
//   event list), for drawing or playing it:
//   messages: [{time, bytes}], every channel message of every track in time
//     order (ties keep the file's order, track after track), time in seconds
//     by the file's tempo map, bytes a Uint8Array (of 2 or 3 bytes). A
//     text event list gives its well-formed messages by timestamp, time
//     being the timestamp / options.sampleRate (default 44100).
//   notes: [{start, end, note, velocity, channel}], in the order they begin:
//     each note-on with a velocity above 0 and its end, the time of the
//     first later note-off (or note-on of velocity 0) of the same note and
//     channel that no earlier note took, so overlapping notes of one key
//     end in the order they began; end null for a note nothing ended.
//     channel 0 to 15, as the status byte has it.
//   bars: [{time, number, beats, beatUnit}], the song's bars in order from
//     bar 1 at time 0 to the first bar that begins at or after the last
//     message (so the last bar's end is there too), at most 10000: a
//     Standard MIDI File's from its time signatures (beats a bar, and the
//     note value of a beat: 4 for a quarter), 4/4 until the first, each
//     beginning a new bar where it falls, timed by the tempo map. A file
//     timed in SMPTE frames and a text event list have no beat of their own:
//     a quarter note there is half a second, 120 beats a minute (a list in
//     4/4).
//   options.name: the file's name, which begins an error about its
//   contents (default "input"). A file that does not read throws the line
//   processFile throws for it.
//
// engine.live(moduleName, settings, options) -> player
//   A module to play through in real time at options.sampleRate (default
//   48000) frames a second; settings as for processFile.
//   player.onMessage(callback): callback({pin, bytes, timeMs}) for every
//     message the module sends, with its output pin's name, its bytes
//     (Uint8Array) and its time. A message a module sends later than its
//     input keeps its offset: rv_Solonote's re-trigger 5 frames on comes at
//     the input's time + 5000 / 48000 ms, reported at once, for the page to
//     schedule (Web MIDI's output.send(bytes, timeMs) takes the time). A
//     callback that throws still gets every other message of that send or
//     stop; the first error is thrown once all were reported.
//   player.send(bytes, timeMs): one MIDI message (a Uint8Array or an array
//     of bytes, as Web MIDI gives it) at timeMs on the clock of
//     performance.now() (a Web MIDI event's timeStamp; default: now). Only
//     a well-formed message reaches the module: anything else (system
//     exclusive, a stray data byte, a truncated or over-long message) is
//     dropped and counted. A message timed before the previous one is
//     played at the previous one's time.
//   player.set(pinName, value): a setting changed while playing, from the
//     next message on.
//   player.stop(timeMs): a note-off for every note the module left sounding,
//     reported through onMessage after everything it sent before; then the
//     player is done, and send, set and stop throw.
//   player.dropped(): {total, reasons: {"system exclusive": 1, ...},
//     summary, lost}: malformed messages dropped, by reason, kvhost's
//     summary line ("" when none), and messages lost for want of room.
//   Playing keeps nothing of what it played: memory stays the same however
//   long it plays.
//
// Errors: a mistake in the input throws an Error whose message is the line
// kvhost prints for the same mistake, without kvhost's "kvhost: " prefix:
//   module 'rv_Nothing' not found
//   song.mid: truncated MIDI file: chunk MTrk declares 32 bytes, 2 left at byte 22
//   song.mid: line 1: timestamp 'hello' is not a 32-bit integer   (a text, but no event list)
//   --set Mode=Loudest: 'Loudest' is not a choice of Mode (Lowest, Highest): did you mean 'Lowest'?
//   --set Volume=3: unknown pin 'Volume'
//   --set Mdoe=Lowest: unknown pin 'Mdoe': did you mean 'Mode'?
//   --set A=1.5: '1.5' is not a whole number
//   set Mode=Fast: 'Fast' is not a choice of Mode (Lowest, Highest)   (player.set)
// Module, pin and choice names are taken in any case, as kvhost takes them.
// (kvhost's line for an unknown module also names the folders it looked in;
// the engine has none.) Arguments of the wrong kind (bytes that are not
// bytes, a time that is not a number) throw a TypeError or RangeError
// instead. A song too large for the engine's memory (tens of megabytes of
// MIDI) stops the engine: that call and every later one throw an Error
// saying so,
//   the engine stopped: out of memory (make a new one with createEngine())
// and a new engine (createEngine) starts afresh. Any other fault inside the
// WebAssembly (a RuntimeError) stops it the same way, the Error giving the
// fault's own message ("the engine stopped: memory access out of bounds
// (...)") and holding it as its cause.

import createRvModules from "./rv-modules.js";

const isNode =
  typeof process === "object" && typeof process.versions === "object" &&
  typeof process.versions.node === "string";

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// Loads rv-modules.wasm, from beside this file. The engine instantiates it
// itself (emscripten's instantiateWasm), to learn from the heap's growth
// whether an abort was the memory running out.
export async function createEngine() {
  const memory = { full: false };
  let failed;
  const notLoaded = new Promise((resolve, reject) => (failed = reject));
  const options = {
    instantiateWasm(imports, receive) {
      instantiate(new URL("rv-modules.wasm", import.meta.url), watchGrowth(imports, memory))
        .then(({ instance, module }) => receive(instance, module), failed);
      return {};  // instantiated asynchronously
    },
  };
  return new Engine(await Promise.race([createRvModules(options), notLoaded]), memory);
}

async function instantiate(url, imports) {
  if (isNode) {
    // Node's fetch cannot read files.
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.instantiate(await readFile(url), imports);
  }
  const response = await fetch(url, { credentials: "same-origin" });
  if (!response.ok) throw new Error(`rv-modules.wasm: ${response.status} ${response.statusText}`);
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

// The imports with the heap's growth watched: memory.full is set when the
// heap could not grow (malloc then fails, and the C++ aborts).
function watchGrowth(imports, memory) {
  const grow = imports.env?.emscripten_resize_heap;
  if (typeof grow !== "function") return imports;
  const watched = (size) => {
    const grown = grow(size);
    if (!grown) memory.full = true;
    return grown;
  };
  return { ...imports, env: { ...imports.env, emscripten_resize_heap: watched } };
}

// A MIDI message or file as bytes: a Uint8Array, an ArrayBuffer, a view of
// one, or an array of integers 0 to 255.
function toBytes(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) {
    for (const byte of value) {
      if (!Number.isInteger(byte) || byte < 0 || byte > 255)
        throw new TypeError(`${what}: ${byte} is not a byte`);
    }
    return Uint8Array.from(value);
  }
  throw new TypeError(`${what}: not a Uint8Array, ArrayBuffer or array of bytes`);
}

// "PIN=VALUE" texts from a settings object, in its order.
function assignments(settings) {
  if (settings === undefined || settings === null) return [];
  if (typeof settings !== "object" || Array.isArray(settings))
    throw new TypeError("settings: not an object of pin names and values");
  return Object.entries(settings).map(([pin, value]) => `${pin}=${String(value)}`);
}

function checkTime(timeMs, what) {
  if (typeof timeMs !== "number" || !Number.isFinite(timeMs))
    throw new TypeError(`${what}: the time is not a finite number of milliseconds`);
  return timeMs;
}

function now() {
  return typeof performance === "object" ? performance.now() : Date.now();
}

class Engine {
  #m;
  #memory;  // {full}: whether the heap could not grow during the current call
  #modules;
  #scratch;  // four bytes for player.send
  #players;
  #stopped = null;  // why the WebAssembly stopped, once it has

  constructor(m, memory) {
    this.#m = m;
    this.#memory = memory;
    this.#modules = JSON.parse(this.#string(m._kv_web_modules()));
    this.#scratch = m._kv_web_alloc(4);
    // A player that is dropped without stop() still gives its memory back.
    this.#players = typeof FinalizationRegistry === "function"
      ? new FinalizationRegistry((handle) => this.#stopped === null && m._kv_web_live_delete(handle))
      : null;
  }

  modules() {
    return structuredCloneOf(this.#modules);
  }

  // Runs `use`, which calls into the WebAssembly. A trap or an abort there
  // (a RuntimeError, or with emscripten's default a C++ exception, thrown
  // as it is) ends the call midway and leaves the memory as it was at that
  // moment: nothing may run in it again. The C++ aborts when the heap
  // cannot grow: that is said as running out of memory, anything else as
  // what it was.
  #guard(use) {
    if (this.#stopped !== null) throw new Error(this.#stopped);
    this.#memory.full = false;
    try {
      return use();
    } catch (error) {
      if (error instanceof Error && !(error instanceof WebAssembly.RuntimeError)) throw error;
      this.#stopped = `the engine stopped: ${this.#whyStopped(error)} (make a new one with createEngine())`;
      throw new Error(this.#stopped, { cause: error });
    }
  }

  #whyStopped(error) {
    const message = error instanceof Error ? error.message : "";
    // emscripten's own words for it, in builds that abort on a failed malloc.
    if (this.#memory.full || /\bOOM\b|Cannot enlarge memory/.test(message)) return "out of memory";
    if (!(error instanceof Error)) return `an uncaught C++ exception (${String(error)})`;
    return message;
  }

  processFile(moduleName, settings, midiFileBytes, options = {}) {
    const m = this.#m;
    const sets = assignments(settings);
    const bytes = toBytes(midiFileBytes, "processFile");
    const sampleRate = options.sampleRate ?? 44100;
    if (typeof sampleRate !== "number" || !(sampleRate >= 1 && sampleRate <= 1e7))
      throw new RangeError("processFile: sampleRate is not a number from 1 to 10000000");
    const name = String(options.name ?? "input");
    return this.#guard(() => {
      const run = this.#withText(String(moduleName), (p, n) => m._kv_web_run_new(p, n));
      if (run === 0) this.#fail();
      try {
        for (const set of sets) this.#withText(set, (p, n) => m._kv_web_run_add_set(run, p, n));
        const ok = this.#withBytes(bytes, (data, size) =>
          this.#withText(name, (p, n) =>
            m._kv_web_run_process(run, data, size, sampleRate, p, n, options.combined ? 1 : 0)));
        if (!ok) this.#fail();
        const files = [];
        const count = m._kv_web_run_file_count(run);
        for (let i = 0; i < count; i++) {
          const data = m._kv_web_run_file_data(run, i);
          const size = m._kv_web_run_file_size(run, i);
          if (options.combined) {
            files.push({ pin: null, midiFileBytes: m.HEAPU8.slice(data, data + size) });
            continue;
          }
          // The notes are u32 in the heap, read as emscripten's HEAPU32 reads them.
          const notes = m._kv_web_run_file_notes(run, i);
          const noteCount = m._kv_web_run_file_note_count(run, i);
          files.push({
            pin: this.#string(m._kv_web_run_file_pin(run, i)),
            midiFileBytes: m.HEAPU8.slice(data, data + size),
            inputNotes: new Uint32Array(m.HEAPU8.slice(notes, notes + 4 * noteCount).buffer),
          });
        }
        return files;
      } finally {
        m._kv_web_run_delete(run);
      }
    });
  }

  readFile(midiFileBytes, options = {}) {
    const m = this.#m;
    const bytes = toBytes(midiFileBytes, "readFile");
    const sampleRate = options.sampleRate ?? 44100;
    if (typeof sampleRate !== "number" || !(sampleRate >= 1 && sampleRate <= 1e7))
      throw new RangeError("readFile: sampleRate is not a number from 1 to 10000000");
    const name = String(options.name ?? "input");
    return this.#guard(() => {
      const read = this.#withBytes(bytes, (data, size) =>
        this.#withText(name, (p, n) => m._kv_web_read_new(data, size, sampleRate, p, n)));
      if (read === 0) this.#fail();
      try {
        // Each kind of record copied out at once; a message's bytes are a
        // view of the copy.
        const messages = [];
        const raw = this.#records(m._kv_web_read_messages(read), m._kv_web_read_message_count(read) * 16);
        for (let at = 0; at < raw.bytes.length; at += 16) {
          // FileMessage: f64 time, 3 bytes, u8 size
          const size = raw.bytes[at + 11];
          messages.push({ time: raw.view.getFloat64(at, true), bytes: raw.bytes.subarray(at + 8, at + 8 + size) });
        }
        const notes = [];
        const rawNotes = this.#records(m._kv_web_read_notes(read), m._kv_web_read_note_count(read) * 24);
        for (let at = 0; at < rawNotes.bytes.length; at += 24) {
          // FileNote: f64 start, f64 end, u8 note, velocity, channel, ended
          const b = rawNotes.bytes;
          notes.push({
            start: rawNotes.view.getFloat64(at, true),
            end: b[at + 19] ? rawNotes.view.getFloat64(at + 8, true) : null,
            note: b[at + 16],
            velocity: b[at + 17],
            channel: b[at + 18],
          });
        }
        const bars = [];
        const rawBars = this.#records(m._kv_web_read_bars(read), m._kv_web_read_bar_count(read) * 16);
        for (let at = 0; at < rawBars.bytes.length; at += 16) {
          // FileBar: f64 start, u32 number, u8 beats, u8 power of the beat's note value
          bars.push({
            time: rawBars.view.getFloat64(at, true),
            number: rawBars.view.getUint32(at + 8, true),
            beats: rawBars.bytes[at + 12],
            beatUnit: 2 ** rawBars.bytes[at + 13],
          });
        }
        return { messages, notes, bars };
      } finally {
        m._kv_web_read_delete(read);
      }
    });
  }

  live(moduleName, settings, options = {}) {
    const m = this.#m;
    const sets = assignments(settings);
    const sampleRate = options.sampleRate ?? 48000;
    if (typeof sampleRate !== "number" || !(sampleRate >= 1 && sampleRate <= 1e7))
      throw new RangeError("live: sampleRate is not a number from 1 to 10000000");
    return this.#guard(() => {
      const handle = this.#withText(String(moduleName), (p, n) => m._kv_web_live_new(p, n, sampleRate));
      if (handle === 0) this.#fail();
      for (const set of sets) {
        if (!this.#withText(set, (p, n) => m._kv_web_live_set(handle, p, n, 1))) {
          const error = this.#error();
          m._kv_web_live_delete(handle);
          throw error;
        }
      }
      const pins = [];
      for (let port = 0; port < m._kv_web_live_output_count(handle); port++)
        pins.push(this.#string(m._kv_web_live_output_name(handle, port)));
      const player = new Player(this.#port(handle), pins);
      this.#players?.register(player, handle, player);
      return player;
    });
  }

  // --- for Player --------------------------------------------------------

  // What a player may do: the calls for its own handle, and nothing else.
  #port(handle) {
    return {
      send: (bytes, timeMs) => this.#send(handle, bytes, timeMs),
      set: (assignment) => this.#set(handle, assignment),
      stop: (timeMs) => this.#stopBatch(handle, timeMs),
      outputs: (count) => this.#outputs(handle, count),
      dropped: () => this.#dropped(handle),
      close: (player) => this.#close(player, handle),
    };
  }

  #send(handle, bytes, timeMs) {
    return this.#guard(() => {
      const m = this.#m;
      m.HEAPU8.set(bytes.subarray(0, 4), this.#scratch);
      return m._kv_web_live_send(handle, this.#scratch, bytes.length, timeMs);
    });
  }

  #set(handle, assignment) {
    this.#guard(() => {
      if (!this.#withText(assignment, (p, n) => this.#m._kv_web_live_set(handle, p, n, 0))) this.#fail();
    });
  }

  // One batch of note-offs: {count, done}; done once every note is released.
  #stopBatch(handle, timeMs) {
    return this.#guard(() => {
      const m = this.#m;
      const done = m._kv_web_alloc(4);
      try {
        const count = m._kv_web_live_stop(handle, timeMs, done);
        return { count, done: m.HEAPU8[done] !== 0 };
      } finally {
        m._kv_web_free(done);
      }
    });
  }

  #close(player, handle) {
    this.#players?.unregister(player);
    if (this.#stopped === null) this.#m._kv_web_live_delete(handle);
  }

  // The messages the last send or stop left: [{port, bytes, timeMs}], copied
  // out before any callback can play again.
  #outputs(handle, count) {
    const m = this.#m;
    const at = m._kv_web_live_output(handle);
    const view = new DataView(m.HEAPU8.buffer);
    const out = [];
    for (let i = 0; i < count; i++) {
      const record = at + 16 * i;  // LiveOutput: f64 time, u32 port, 3 bytes, u8 size
      const size = view.getUint8(record + 15);
      out.push({
        port: view.getUint32(record + 8, true),
        bytes: m.HEAPU8.slice(record + 12, record + 12 + size),
        timeMs: view.getFloat64(record, true),
      });
    }
    return out;
  }

  #dropped(handle) {
    if (this.#stopped !== null) throw new Error(this.#stopped);
    const m = this.#m;
    const reasons = {};
    for (let reason = 1, count = m._kv_web_midi_defect_count(); reason < count; reason++) {
      const count = m._kv_web_live_dropped(handle, reason);
      if (count > 0) reasons[this.#string(m._kv_web_midi_defect_name(reason))] = count;
    }
    return {
      total: m._kv_web_live_dropped(handle, -1),
      reasons,
      summary: this.#string(m._kv_web_live_dropped_summary(handle)),
      lost: m._kv_web_live_dropped(handle, -2),
    };
  }

  // --- memory ------------------------------------------------------------

  #string(pointer) {
    const heap = this.#m.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) end++;
    return decoder.decode(heap.subarray(pointer, end));
  }

  // A copy of the `size` bytes at `pointer`, and a view of it for numbers.
  #records(pointer, size) {
    const bytes = this.#m.HEAPU8.slice(pointer, pointer + size);
    return { bytes, view: new DataView(bytes.buffer) };
  }

  #withBytes(bytes, use) {
    const m = this.#m;
    const pointer = m._kv_web_alloc(bytes.length);
    if (pointer === 0) throw new RangeError("not enough memory for the input");
    try {
      m.HEAPU8.set(bytes, pointer);
      return use(pointer, bytes.length);
    } finally {
      m._kv_web_free(pointer);
    }
  }

  #withText(text, use) {
    return this.#withBytes(encoder.encode(text), use);
  }

  #error() {
    return new Error(this.#string(this.#m._kv_web_error()));
  }

  #fail() {
    throw this.#error();
  }
}

class Player {
  #port;  // the engine's calls for this player (Engine.#port)
  #pins;
  #callback = null;
  #stopped = false;
  #dropped = null;  // the counts at the stop

  constructor(port, pins) {
    this.#port = port;
    this.#pins = pins;
  }

  onMessage(callback) {
    if (callback !== null && typeof callback !== "function")
      throw new TypeError("onMessage: not a function");
    this.#callback = callback;
  }

  send(bytes, timeMs = now()) {
    this.#check("send");
    const message = toBytes(bytes, "send");
    checkTime(timeMs, "send");
    const error = this.#report(this.#port.send(message, timeMs));
    if (error) throw error.thrown;
  }

  set(pin, value) {
    this.#check("set");
    this.#port.set(`${pin}=${String(value)}`);
  }

  // Every note-off reaches the callback even when it throws for one: the
  // first error is thrown once all were reported and the player is done.
  stop(timeMs = now()) {
    this.#check("stop");
    checkTime(timeMs, "stop");
    this.#stopped = true;
    let error = null;
    try {
      for (let done = false; !done;) {
        const batch = this.#port.stop(timeMs);
        done = batch.done;
        error ??= this.#report(batch.count);
      }
    } finally {
      try {
        this.#dropped = this.#port.dropped();
      } finally {
        this.#port.close(this);
      }
    }
    if (error) throw error.thrown;
  }

  dropped() {
    return this.#dropped ?? this.#port.dropped();
  }

  #check(what) {
    if (this.#stopped) throw new Error(`${what}: the player has stopped`);
  }

  // Hands the last call's `count` messages to the callback, every one of
  // them even when it throws; returns {thrown} for the first error, or null.
  #report(count) {
    const callback = this.#callback;
    if (callback === null || count === 0) return null;
    let error = null;
    for (const { port, bytes, timeMs } of this.#port.outputs(count)) {
      try {
        callback({ pin: this.#pins[port], bytes, timeMs });
      } catch (thrown) {
        error ??= { thrown };
      }
    }
    return error;
  }
}

// A copy the caller may change without changing the engine's own.
function structuredCloneOf(value) {
  return JSON.parse(JSON.stringify(value));
}

// Reading a Standard MIDI File for drawing and playing it in the page: every
// track's channel messages with their times in seconds (the file's tempo
// map applied), and its notes as spans. The engine does the processing; this
// only looks at what goes in and what comes out.

// The data bytes a channel message takes, by its high nibble.
const DATA_BYTES = { 0x8: 2, 0x9: 2, 0xa: 2, 0xb: 2, 0xc: 1, 0xd: 1, 0xe: 2 };

function readVarLen(data, at) {
  let value = 0;
  for (let i = 0; i < 4; ++i) {
    if (at.pos >= data.length) throw new Error('truncated');
    const byte = data[at.pos++];
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) === 0) return value;
  }
  throw new Error('variable-length number too long');
}

// { division, tracks: [{ name, events: [{ tick, bytes }] }], tempos: [{ tick, usPerBeat }] }
// Throws on anything that does not read as a MIDI file.
function parse(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const u32 = (p) => ((data[p] << 24) | (data[p + 1] << 16) | (data[p + 2] << 8) | data[p + 3]) >>> 0;
  const text = (p, n) => String.fromCharCode(...data.subarray(p, p + n));
  if (data.length < 14 || text(0, 4) !== 'MThd') throw new Error('not a MIDI file');
  const headerLength = u32(4);
  const trackCount = (data[10] << 8) | data[11];
  const division = (data[12] << 8) | data[13];
  const tracks = [];
  const tempos = [];
  let pos = 8 + headerLength;
  for (let t = 0; t < trackCount && pos + 8 <= data.length; ++t) {
    const length = u32(pos + 4);
    const isTrack = text(pos, 4) === 'MTrk';
    const start = pos + 8;
    const end = Math.min(start + length, data.length);
    pos = start + length;
    if (!isTrack) continue;
    const track = { name: '', events: [] };
    const at = { pos: start };
    let tick = 0;
    let running = 0;
    while (at.pos < end) {
      tick += readVarLen(data, at);
      let status = data[at.pos];
      if (status === 0xff) {
        const type = data[at.pos + 1];
        at.pos += 2;
        const size = readVarLen(data, at);
        if (type === 0x51 && size === 3)
          tempos.push({ tick, usPerBeat: (data[at.pos] << 16) | (data[at.pos + 1] << 8) | data[at.pos + 2] });
        if (type === 0x03 && !track.name) track.name = text(at.pos, size);
        at.pos += size;
        if (type === 0x2f) break;
        continue;
      }
      if (status === 0xf0 || status === 0xf7) {
        ++at.pos;
        at.pos += readVarLen(data, at);
        continue;
      }
      if (status < 0x80) {
        if (!running) throw new Error('data byte without a status');
        status = running;
      } else {
        ++at.pos;
        running = status;
      }
      const count = DATA_BYTES[status >> 4];
      if (count === undefined || at.pos + count > end) throw new Error('bad message');
      track.events.push({ tick, bytes: [status, ...data.subarray(at.pos, at.pos + count)] });
      at.pos += count;
    }
    tracks.push(track);
  }
  tempos.sort((a, b) => a.tick - b.tick);
  return { division, tracks, tempos };
}

// A function from ticks to seconds for the file's division and tempo map.
function clock(file) {
  if (file.division & 0x8000) {
    const framesPerSecond = 256 - (file.division >> 8);
    const ticksPerFrame = file.division & 0xff;
    return (tick) => tick / (framesPerSecond * ticksPerFrame);
  }
  const perBeat = file.division || 96;
  const steps = [{ tick: 0, seconds: 0, usPerBeat: 500000 }];
  for (const tempo of file.tempos) {
    const last = steps[steps.length - 1];
    const seconds = last.seconds + ((tempo.tick - last.tick) * last.usPerBeat) / 1e6 / perBeat;
    steps.push({ tick: tempo.tick, seconds, usPerBeat: tempo.usPerBeat });
  }
  return (tick) => {
    let step = steps[0];
    for (const s of steps) if (s.tick <= tick) step = s;
    return step.seconds + ((tick - step.tick) * step.usPerBeat) / 1e6 / perBeat;
  };
}

// The channel messages of a whole file in time order: [{ time, bytes }].
export function readMessages(bytes) {
  const file = parse(bytes);
  const seconds = clock(file);
  const messages = [];
  for (const track of file.tracks)
    for (const event of track.events) messages.push({ time: seconds(event.tick), tick: event.tick, bytes: event.bytes });
  // A stable sort keeps each track's own order on one tick.
  messages.sort((a, b) => a.tick - b.tick);
  return messages;
}

// The notes of a list of messages: [{ start, end, note, velocity, channel }].
// A note still held at the end lasts until `endTime`.
export function notesOf(messages, endTime) {
  const held = new Map();
  const notes = [];
  const release = (key, time) => {
    const list = held.get(key);
    if (!list || list.length === 0) return;
    const note = list.shift();
    note.end = Math.max(time, note.start);
    notes.push(note);
  };
  for (const { time, bytes } of messages) {
    const kind = bytes[0] & 0xf0;
    const channel = bytes[0] & 0x0f;
    const key = channel * 128 + bytes[1];
    if (kind === 0x90 && bytes[2] > 0) {
      if (!held.has(key)) held.set(key, []);
      held.get(key).push({ start: time, end: time, note: bytes[1], velocity: bytes[2], channel });
    } else if (kind === 0x80 || kind === 0x90) {
      release(key, time);
    }
  }
  for (const list of held.values()) for (const note of list) notes.push({ ...note, end: Math.max(endTime, note.start) });
  notes.sort((a, b) => a.start - b.start || a.note - b.note);
  return notes;
}

const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

// "C4" for 60, as kvhost and most DAWs name notes; null outside 0 to 127.
export function noteName(note) {
  if (!Number.isInteger(note) || note < 0 || note > 127) return null;
  return NAMES[note % 12] + (Math.floor(note / 12) - 1);
}

// A small Web Audio synth: one voice per note, a distinct sound per lane (the
// input and each output pin), so that what a split or note priority does can
// be heard. Messages are scheduled on the audio clock; a note-off ends the
// voice its note-on started on the same lane and channel.

// One sound per lane, told apart by wave, octave colour and filter.
const TIMBRES = [
  { wave: 'triangle', cutoff: 4000, attack: 0.005, release: 0.15, gain: 0.22 },
  { wave: 'sawtooth', cutoff: 1200, attack: 0.01, release: 0.2, gain: 0.12 },
  { wave: 'square', cutoff: 2400, attack: 0.005, release: 0.1, gain: 0.1 },
  { wave: 'sine', cutoff: 8000, attack: 0.02, release: 0.3, gain: 0.3 },
  { wave: 'sawtooth', cutoff: 3500, attack: 0.03, release: 0.4, gain: 0.1 },
  { wave: 'square', cutoff: 900, attack: 0.002, release: 0.08, gain: 0.12 },
];

export class Synth {
  constructor() {
    this.context = null;
    this.voices = new Map(); // "lane/channel/note" -> [voice]
    this.all = new Set();
  }

  // The audio context starts on a user gesture, as browsers require.
  start() {
    if (!this.context) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return false;
      this.context = new Context();
      this.master = this.context.createGain();
      this.master.gain.value = 0.5;
      this.master.connect(this.context.destination);
    }
    if (this.context.state === 'suspended') this.context.resume();
    return true;
  }

  // The audio clock's time for a performance.now() time in ms.
  audioTime(timeMs) {
    const now = this.context.currentTime;
    return timeMs === undefined ? now : Math.max(now, now + (timeMs - performance.now()) / 1000);
  }

  // One MIDI message on `lane` at `when` seconds of the audio clock.
  play(lane, bytes, when) {
    if (!this.context) return;
    const kind = bytes[0] & 0xf0;
    const key = `${lane}/${bytes[0] & 0x0f}/${bytes[1]}`;
    if (kind === 0x90 && bytes[2] > 0) this.noteOn(lane, key, bytes[1], bytes[2], when);
    else if (kind === 0x80 || kind === 0x90) this.noteOff(key, when);
  }

  noteOn(lane, key, note, velocity, when) {
    const timbre = TIMBRES[lane % TIMBRES.length];
    const ctx = this.context;
    const osc = ctx.createOscillator();
    const filter = ctx.createBiquadFilter();
    const amp = ctx.createGain();
    osc.type = timbre.wave;
    osc.frequency.value = 440 * Math.pow(2, (note - 69) / 12);
    filter.type = 'lowpass';
    filter.frequency.value = timbre.cutoff;
    const level = timbre.gain * (velocity / 127);
    amp.gain.setValueAtTime(0, when);
    amp.gain.linearRampToValueAtTime(level, when + timbre.attack);
    osc.connect(filter).connect(amp).connect(this.master);
    osc.start(when);
    const voice = { osc, amp, timbre, ended: false };
    osc.onended = () => this.all.delete(voice);
    this.all.add(voice);
    if (!this.voices.has(key)) this.voices.set(key, []);
    this.voices.get(key).push(voice);
  }

  noteOff(key, when) {
    const list = this.voices.get(key);
    if (!list || list.length === 0) return;
    this.release(list.shift(), when);
  }

  release(voice, when) {
    if (voice.ended) return;
    voice.ended = true;
    const end = Math.max(when, this.context.currentTime);
    voice.amp.gain.cancelScheduledValues(end);
    voice.amp.gain.setValueAtTime(voice.amp.gain.value, end);
    voice.amp.gain.linearRampToValueAtTime(0, end + voice.timbre.release);
    voice.osc.stop(end + voice.timbre.release + 0.01);
  }

  // Silence now: every voice, scheduled or sounding.
  silence() {
    if (!this.context) return;
    for (const voice of this.all) {
      voice.ended = false;
      try {
        voice.osc.stop();
      } catch {
        // a voice that has not started yet
      }
    }
    this.all.clear();
    this.voices.clear();
  }
}

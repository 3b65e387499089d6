// @ts-check
// The studio's three grooves, the clock behind its beat display, and what the groove
// panel says about the groove's state. Beats are quarter notes; channels count from 1.

/** @typedef {import("../../sdk/keyvane-host").GroovePattern} GroovePattern */
/** @typedef {import("../../sdk/keyvane-host").GrooveEvent} GrooveEvent */

/**
 * @typedef {object} GrooveDefinition
 * @property {string} id
 * @property {string} name
 * @property {string} description
 * @property {number} lengthBeats
 * @property {boolean} freeRun   the free-run switch's setting when the groove is chosen
 * @property {ReadonlyArray<Required<GrooveEvent>>} events
 */

const KICK = 36;
const SNARE = 38;
const CLOSED_HAT = 42;
const DRUMS = 10;

/** Basic rock beat: kick on 1 and 3 (and the "and" of 3), snare on 2 and 4, eighth-note hi-hats. */
function rockBeat() {
  /** @type {Required<GrooveEvent>[]} */
  const events = [];
  for (let i = 0; i < 8; i++) {
    events.push({ beat: i * 0.5, note: CLOSED_HAT, vel: i % 2 === 0 ? 90 : 64, dur: 0.25, ch: DRUMS });
  }
  for (const beat of [0, 2, 2.5]) events.push({ beat, note: KICK, vel: 112, dur: 0.25, ch: DRUMS });
  for (const beat of [1, 3]) events.push({ beat, note: SNARE, vel: 104, dur: 0.25, ch: DRUMS });
  return events;
}

/** Eight bars of root, fifth and octave over C, A minor, F, G (twice), walking up into the loop. */
function bassLine() {
  const roots = [36, 33, 29, 31, 36, 33, 29, 31]; // C2 A1 F1 G1, twice
  /** @type {Required<GrooveEvent>[]} */
  const events = [];
  roots.forEach((root, bar) => {
    const at = bar * 4;
    const last = bar === roots.length - 1;
    events.push({ beat: at, note: root, vel: 108, dur: 0.9, ch: 1 });
    events.push({ beat: at + 1.5, note: root, vel: 84, dur: 0.4, ch: 1 });
    events.push({ beat: at + 2, note: root + 7, vel: 96, dur: 0.9, ch: 1 });
    if (last) {
      // G A B, back to C at the top of the loop.
      events.push({ beat: at + 3, note: 33, vel: 92, dur: 0.45, ch: 1 });
      events.push({ beat: at + 3.5, note: 35, vel: 96, dur: 0.45, ch: 1 });
    } else {
      events.push({ beat: at + 3, note: root + 12, vel: 92, dur: 0.45, ch: 1 });
      events.push({ beat: at + 3.5, note: root + 7, vel: 80, dur: 0.45, ch: 1 });
    }
  });
  return events;
}

/** Sixteenth notes up and down a C major seventh chord, one bar. */
function arpeggio() {
  const up = [60, 64, 67, 71, 72, 71, 67, 64];
  /** @type {Required<GrooveEvent>[]} */
  const events = [];
  for (let i = 0; i < 16; i++) {
    events.push({ beat: i * 0.25, note: up[i % up.length], vel: i % 4 === 0 ? 100 : 76, dur: 0.2, ch: 1 });
  }
  return events;
}

/** @type {ReadonlyArray<Readonly<GrooveDefinition>>} */
export const grooves = Object.freeze([
  {
    id: "rock",
    name: "Rock beat",
    description: "Kick, snare and hi-hat on channel 10, one bar",
    lengthBeats: 4,
    freeRun: false,
    events: Object.freeze(rockBeat()),
  },
  {
    id: "bass",
    name: "Bass line",
    description: "Eight bars over C, Am, F, G on channel 1",
    lengthBeats: 32,
    freeRun: false,
    events: Object.freeze(bassLine()),
  },
  {
    id: "arpeggio",
    name: "Arpeggio",
    description: "Sixteenths on Cmaj7, runs without the host",
    lengthBeats: 4,
    freeRun: true,
    events: Object.freeze(arpeggio()),
  },
]);

/** @param {unknown} id */
export function grooveById(id) {
  return grooves.find((g) => g.id === id);
}

/**
 * The record playGroove takes, with the free-run switch's setting.
 * @param {Readonly<GrooveDefinition>} groove
 * @param {boolean} freeRun
 * @returns {GroovePattern}
 */
export function patternFor(groove, freeRun) {
  return {
    lengthBeats: groove.lengthBeats,
    freeRun: Boolean(freeRun),
    events: groove.events.map((e) => ({ ...e })),
  };
}

/**
 * What the groove panel says, from what the page knows: whether it started a groove,
 * the free-run switch, and the host's transport.
 * @param {{grooveOn: boolean, freeRun: boolean, hostPlaying: boolean, bpm: number}} s
 */
export function grooveStatus({ grooveOn, freeRun, hostPlaying, bpm }) {
  if (!grooveOn) return "Stopped";
  if (hostPlaying) return "Playing with the host";
  if (freeRun) return `Free-running at ${formatBpm(bpm)} BPM`;
  return "Waiting for the host to play";
}

/** @param {number} bpm */
export function formatBpm(bpm) {
  return Number.isFinite(bpm) ? (Math.round(bpm * 10) / 10).toFixed(1) : "?";
}

/**
 * The beat display's clock. The host sends its tempo and play state ("kvTransport"), not
 * its position, so the display counts beats from the moment the music started at the
 * tempo in force, folding in each tempo change. Times are in milliseconds.
 */
export class BeatClock {
  /** @param {number} [beatsPerBar] */
  constructor(beatsPerBar = 4) {
    this.beatsPerBar = beatsPerBar;
    this.running = false;
    this.bpm = 120;
    this.beatsBefore = 0; // beats counted up to `since`
    this.since = 0;
  }

  /** @param {number} now */
  start(now) {
    this.running = true;
    this.beatsBefore = 0;
    this.since = now;
  }

  stop() {
    this.running = false;
  }

  /** @param {number} bpm @param {number} now */
  setTempo(bpm, now) {
    if (!Number.isFinite(bpm) || bpm <= 0) return;
    if (this.running) {
      this.beatsBefore = this.beatsAt(now);
      this.since = now;
    }
    this.bpm = bpm;
  }

  /** @param {number} now */
  beatsAt(now) {
    if (!this.running) return 0;
    return this.beatsBefore + (Math.max(0, now - this.since) * this.bpm) / 60000;
  }

  /**
   * Milliseconds from `now` until the next beat starts (Infinity while stopped).
   * @param {number} now
   */
  msToNextBeat(now) {
    if (!this.running) return Infinity;
    const beats = this.beatsAt(now);
    const rest = Math.floor(beats + 1e-9) + 1 - beats;
    return (rest * 60000) / this.bpm;
  }

  /**
   * Bar and beat counted from 1, as a musician counts ("bar 2, beat 3").
   * @param {number} now
   */
  position(now) {
    const beats = Math.floor(this.beatsAt(now) + 1e-9);
    return { bar: Math.floor(beats / this.beatsPerBar) + 1, beat: (beats % this.beatsPerBar) + 1 };
  }
}

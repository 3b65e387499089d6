// @ts-check
// The studio's dealings with the plug-in, without any page element: what it has chosen,
// what the host told it, and the calls it makes. The page (main.js) draws this state and
// redraws the part named in each change notice.

import { BeatClock, grooveById, grooves, patternFor } from "./grooves.js";
import { KeyLights } from "./keyboard.js";
import { describeMidi, describeOutputResult, hexBytes, outputChoices, parseMidiBytes } from "./midi-format.js";
import { RecentList } from "./monitor.js";
import { defaultSettings, parseSettings, settingsRecord } from "./settings.js";

/** @typedef {import("../../sdk/keyvane-host").KeyvaneHost} KeyvaneHost */
/** @typedef {import("../../sdk/keyvane-host").Tone} Tone */
/** @typedef {import("../../sdk/keyvane-host").Info} Info */
/** @typedef {import("../../sdk/keyvane-host").NoteEvent} NoteEvent */
/** @typedef {import("../../sdk/keyvane-host").MidiEvent} MidiEvent */
/** @typedef {import("../../sdk/keyvane-host").TransportEvent} TransportEvent */
/** @typedef {"tone" | "groove" | "transport" | "keys" | "monitor" | "output" | "raw" | "state" | "info"} Part */
/** @typedef {{ok: boolean, text: string}} Message */

export const MONITOR_LIMIT = 200;

export class StudioSession {
  /**
   * @param {KeyvaneHost} host
   * @param {() => number} [now] milliseconds, for the beat clock
   */
  constructor(host, now = () => performance.now()) {
    this.host = host;
    this.now = now;
    this.settings = defaultSettings();
    /** @type {Tone | null} the host's current tone */
    this.currentTone = null;
    this.grooveOn = false;
    this.hostPlaying = false;
    this.bpm = 120;
    this.transportSeen = false; // a "kvTransport" event has arrived
    this.clock = new BeatClock();
    this.lights = new KeyLights();
    /** @type {RecentList<{kind: string, text: string}>} */
    this.monitor = new RecentList(MONITOR_LIMIT);
    this.outputs = outputChoices([]);
    this.portClock = false; // the direct port gets a MIDI clock (kept by the plug-in)
    this.directLatency = 0; // the direct port's delay in ms (kept by the plug-in)
    /** @type {Message | null} */ this.outputMessage = null;
    /** @type {Message | null} */ this.rawMessage = null;
    /** @type {Message | null} */ this.stateMessage = null;
    /** @type {Info | null} */ this.info = null;
    /** @type {((part: Part, detail?: number) => void)[]} */
    this.listeners = [];
  }

  /** @param {(part: Part, detail?: number) => void} fn */
  onChange(fn) {
    this.listeners.push(fn);
  }

  /** @param {Part} part @param {number} [detail] */
  changed(part, detail) {
    for (const fn of this.listeners) fn(part, detail);
  }

  /** Subscribes to the plug-in's events, then reads the saved settings, the ports and the info. */
  async start() {
    this.host.onNote((e) => this.note(e));
    this.host.onMidi((e) => this.midi(e));
    this.host.onTransport((e) => this.transport(e));
    this.host.onUpdate(() => void this.refreshInfo());
    await this.load();
    await Promise.all([this.refreshOutputs(), this.refreshInfo()]);
    // "kvTransport" comes only when tempo or play state change, and the first one may
    // have been sent before this page subscribed: start from what info() reports.
    if (!this.transportSeen && this.info) this.transport({ bpm: this.info.bpm, playing: this.info.playing });
  }

  get groove() {
    return grooveById(this.settings.groove) ?? grooves[0];
  }

  // ---- tone

  /** @param {Tone} tone */
  async selectTone(tone) {
    await this.host.selectTone({ ...tone });
    this.currentTone = { ...tone };
    this.settings.toneId = typeof tone.id === "string" ? tone.id : "";
    this.changed("tone");
    await this.save();
  }

  // ---- groove

  /** @param {string} id */
  async chooseGroove(id) {
    const groove = grooveById(id);
    if (!groove) return;
    this.settings.groove = groove.id;
    this.settings.freeRun = groove.freeRun;
    if (this.grooveOn) await this.host.playGroove(patternFor(groove, this.settings.freeRun));
    this.updateClock();
    this.changed("groove");
    await this.save();
  }

  async playGroove() {
    await this.host.playGroove(patternFor(this.groove, this.settings.freeRun));
    this.grooveOn = true;
    this.updateClock();
    this.changed("groove");
  }

  async stopGroove() {
    await this.host.stopGroove();
    this.grooveOn = false;
    this.updateClock();
    this.changed("groove");
  }

  /** @param {boolean} on */
  async setFreeRun(on) {
    this.settings.freeRun = on;
    // A playing groove takes the new setting at once; the plug-in keeps its clock.
    if (this.grooveOn) await this.host.playGroove(patternFor(this.groove, on));
    this.updateClock();
    this.changed("groove");
    await this.save();
  }

  /** The beat display counts while music plays: the host, or a free-running groove. */
  updateClock() {
    const shouldRun = this.hostPlaying || (this.grooveOn && this.settings.freeRun);
    if (shouldRun && !this.clock.running) this.clock.start(this.now());
    if (!shouldRun) this.clock.stop();
  }

  // ---- events from the plug-in

  /** @param {TransportEvent} e */
  transport(e) {
    if (!e || typeof e !== "object") return;
    this.transportSeen = true;
    const wasPlaying = this.hostPlaying;
    if (typeof e.bpm === "number" && e.bpm > 0) {
      this.bpm = e.bpm;
      this.clock.setTempo(e.bpm, this.now());
    }
    this.hostPlaying = e.playing === true;
    if (this.hostPlaying !== wasPlaying) this.clock.stop(); // the count starts again with the music
    this.updateClock();
    this.changed("transport");
  }

  /** @param {NoteEvent} e */
  note(e) {
    const note = this.lights.apply(e);
    if (note !== null) this.changed("keys", note);
  }

  /** @param {MidiEvent} e */
  midi(e) {
    this.monitor.add(describeMidi(e));
    this.changed("monitor");
  }

  clearMonitor() {
    this.monitor.clear();
    this.changed("monitor");
  }

  // ---- direct output

  async refreshOutputs() {
    this.outputs = outputChoices(await this.host.midiOutputs());
    this.changed("output");
  }

  /** @param {string} value "auto", "" (off) or a port name */
  async chooseOutput(value) {
    this.outputMessage = describeOutputResult(await this.host.setDirectOutput(value));
    await this.refreshOutputs();
  }

  /** @param {boolean} on */
  async setEcho(on) {
    this.settings.echo = (await this.host.setEcho(on)) === true;
    this.changed("output");
    await this.save();
  }

  /** @param {boolean} on */
  async setClock(on) {
    this.portClock = (await this.host.setClock(on)) === true;
    this.changed("output");
  }

  /** @param {number} ms */
  async setDirectLatency(ms) {
    const inForce = await this.host.setDirectLatency(ms);
    this.directLatency = typeof inForce === "number" ? inForce : 0;
    this.changed("output");
  }

  // ---- raw MIDI

  /** @param {string[]} fields */
  async sendRaw(fields) {
    const parsed = parseMidiBytes(fields);
    if (!parsed.ok) {
      this.rawMessage = { ok: false, text: parsed.error };
    } else {
      await this.host.sendMidi(parsed.bytes);
      this.rawMessage = { ok: true, text: `Sent ${hexBytes(parsed.bytes)}` };
    }
    this.changed("raw");
  }

  // ---- settings in the host project

  /** Keeps the studio's settings in the host project (done after every change, too). */
  async save() {
    await this.host.saveState(settingsRecord(this.settings));
    this.stateMessage = { ok: true, text: "Settings kept in the host project" };
    this.changed("state");
  }

  /** Reads the settings and the current tone back; turns echo on again when it was on. */
  async load() {
    const state = await this.host.loadState();
    this.settings = parseSettings(state && state.ui);
    const tone = state && state.tone;
    this.currentTone = tone && typeof tone === "object" && !Array.isArray(tone) ? tone : null;
    if (this.settings.echo) this.settings.echo = (await this.host.setEcho(true)) === true;
    this.stateMessage = { ok: true, text: state && state.ui ? "Settings loaded from the host project" : "No saved settings yet" };
    this.updateClock();
    for (const part of /** @type {Part[]} */ (["tone", "groove", "output", "state"])) this.changed(part);
  }

  // ---- info

  async refreshInfo() {
    this.info = await this.host.info();
    if (this.info && typeof this.info === "object") {
      this.portClock = this.info.clock === true;
      this.directLatency = typeof this.info.directLatency === "number" ? this.info.directLatency : 0;
      this.changed("output");
    }
    this.changed("info");
  }
}

// @ts-check
// Turning the bridge's records into the text the studio shows, and the raw-MIDI fields
// into bytes. Everything here returns plain strings: the page puts them in textContent.

/** @typedef {import("../../sdk/keyvane-host").MidiEvent} MidiEvent */
/** @typedef {import("../../sdk/keyvane-host").MidiBytes} MidiBytes */
/** @typedef {import("../../sdk/keyvane-host").OutputEntry} OutputEntry */
/** @typedef {import("../../sdk/keyvane-host").DirectOutputResult} DirectOutputResult */

const NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];

/** @param {unknown} v */
const int = (v) => (typeof v === "number" && Number.isInteger(v) ? v : null);
/** @param {unknown} v */
const shown = (v) => {
  const n = int(v);
  return n === null ? "?" : String(n);
};

/**
 * Note name with middle C (60) as C4.
 * @param {number} note
 */
export function noteName(note) {
  if (int(note) === null || note < 0 || note > 127) return "?";
  return `${NAMES[note % 12]}${Math.floor(note / 12) - 1}`;
}

/** @type {Record<number, string>} */
const CONTROLLERS = {
  0: "Bank MSB",
  1: "Modulation",
  7: "Volume",
  10: "Pan",
  11: "Expression",
  32: "Bank LSB",
  64: "Sustain",
  66: "Sostenuto",
  67: "Soft pedal",
};

/**
 * One line of the MIDI monitor for a "kvMidi" payload.
 * @param {MidiEvent} e
 * @returns {{kind: string, text: string}}
 */
export function describeMidi(e) {
  const ch = `ch ${shown(e && e.ch)}`;
  if (!e || typeof e !== "object") return { kind: "?", text: "unreadable event" };
  switch (e.kind) {
    case "note": {
      const on = (int(e.d2) ?? 0) > 0;
      const note = `${noteName(e.d1)} (${shown(e.d1)})`;
      return on
        ? { kind: "Note on", text: `${ch} · ${note} · vel ${shown(e.d2)}` }
        : { kind: "Note off", text: `${ch} · ${note}` };
    }
    case "cc": {
      const n = int(e.d1);
      const name = n !== null && CONTROLLERS[n] ? ` ${CONTROLLERS[n]}` : "";
      return { kind: "Control", text: `${ch} · CC ${shown(e.d1)}${name} = ${shown(e.d2)}` };
    }
    case "pc":
      return {
        kind: "Program",
        text: `${ch} · ${shown(e.d1)}${e.via === "program" ? " · from the host's program list" : ""}`,
      };
    default:
      return { kind: String(e.kind), text: `${ch} · ${shown(e.d1)} ${shown(e.d2)}` };
  }
}

/** How many bytes a message with this status byte has; 0 for system messages of any length. */
/** @param {number} status */
export function messageLength(status) {
  const high = status & 0xf0;
  if (high === 0xc0 || high === 0xd0) return 2;
  if (high >= 0x80 && high <= 0xe0) return 3;
  return 0;
}

const KINDS = /** @type {Record<number, string>} */ ({
  0x80: "Note off",
  0x90: "Note on",
  0xa0: "Key pressure",
  0xb0: "Control change",
  0xc0: "Program change",
  0xd0: "Channel pressure",
  0xe0: "Pitch bend",
});

/**
 * Reads the raw-MIDI fields (decimal, or hexadecimal with 0x). Blank fields at the end
 * send a shorter message; the bytes must make one whole channel message, or start with
 * a system status byte.
 * @param {string[]} fields
 * @returns {{ok: true, bytes: MidiBytes} | {ok: false, error: string}}
 */
export function parseMidiBytes(fields) {
  const texts = fields.slice(0, 3).map((f) => String(f ?? "").trim());
  while (texts.length > 0 && texts[texts.length - 1] === "") texts.pop();
  if (texts.length === 0) return { ok: false, error: "Enter a status byte first." };
  /** @type {number[]} */
  const bytes = [];
  for (let i = 0; i < texts.length; i++) {
    const t = texts[i];
    const label = i === 0 ? "The status byte" : `Data byte ${i}`;
    if (t === "") return { ok: false, error: `${label} is empty.` };
    const value = /^0x[0-9a-f]{1,2}$/i.test(t) ? parseInt(t.slice(2), 16) : /^\d{1,3}$/.test(t) ? Number(t) : NaN;
    if (Number.isNaN(value)) return { ok: false, error: `${label} is not a number: use 0-255 or 0x00-0xFF.` };
    const [low, high] = i === 0 ? [0x80, 0xff] : [0, 0x7f];
    if (value < low || value > high) return { ok: false, error: `${label} must be between ${low} and ${high}.` };
    bytes.push(value);
  }
  const needed = messageLength(bytes[0]);
  if (needed !== 0 && bytes.length !== needed) {
    return { ok: false, error: `${KINDS[bytes[0] & 0xf0]} takes ${needed} bytes, not ${bytes.length}.` };
  }
  return { ok: true, bytes: /** @type {MidiBytes} */ (bytes) };
}

/** @param {number[]} bytes */
export function hexBytes(bytes) {
  return bytes.map((b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
}

/**
 * The direct-output chooser's entries: "Auto" and "Off" first, then every port, the
 * suggested ones marked; `selected` is the port now open, or "" (Off).
 * @param {unknown} list what midiOutputs() resolved with
 * @returns {{options: {value: string, label: string, suggested: boolean}[], selected: string}}
 */
export function outputChoices(list) {
  const options = [
    { value: "auto", label: "Auto (first keyboard port)", suggested: false },
    { value: "", label: "Off", suggested: false },
  ];
  let selected = "";
  for (const entry of Array.isArray(list) ? list : []) {
    if (!entry || typeof entry !== "object" || typeof entry.name !== "string" || entry.name === "") continue;
    const suggested = entry.suggested === true;
    options.push({ value: entry.name, label: suggested ? `${entry.name} (suggested)` : entry.name, suggested });
    if (entry.open === true) selected = entry.name;
  }
  return { options, selected };
}

/**
 * The line under the chooser after a choice.
 * @param {DirectOutputResult | null | undefined} result
 * @returns {{ok: boolean, text: string}}
 */
export function describeOutputResult(result) {
  if (!result || typeof result !== "object") return { ok: false, text: "No answer from the plug-in." };
  if (result.ok === true) {
    return result.name ? { ok: true, text: `Sending to ${result.name}` } : { ok: true, text: "Direct output is off" };
  }
  const error = typeof result.error === "string" && result.error ? result.error : "the choice failed";
  const sentence = error.charAt(0).toUpperCase() + error.slice(1);
  return { ok: false, text: result.name ? `${result.name}: ${error}` : sentence };
}

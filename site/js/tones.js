// @ts-check
// The studio's tone list: General MIDI-style tones with the bank and program bytes that
// select them. Programs are counted from 0, as they travel on the wire; channels from 1.

/** @typedef {import("../../sdk/keyvane-host").Tone} Tone */

/** @type {ReadonlyArray<Readonly<Required<Pick<Tone, "name" | "id" | "msb" | "lsb" | "pc" | "ch">>>>} */
export const tones = Object.freeze([
  { name: "Grand Piano", id: "gm-piano", msb: 0, lsb: 0, pc: 0, ch: 1 },
  { name: "Bright Piano", id: "gm-bright-piano", msb: 0, lsb: 0, pc: 1, ch: 1 },
  { name: "Electric Piano", id: "gm-epiano", msb: 0, lsb: 0, pc: 4, ch: 1 },
  { name: "Harpsichord", id: "gm-harpsichord", msb: 0, lsb: 0, pc: 6, ch: 1 },
  { name: "Vibraphone", id: "gm-vibes", msb: 0, lsb: 0, pc: 11, ch: 1 },
  { name: "Drawbar Organ", id: "gm-organ", msb: 0, lsb: 0, pc: 16, ch: 1 },
  { name: "Nylon Guitar", id: "gm-nylon", msb: 0, lsb: 0, pc: 24, ch: 1 },
  { name: "Fingered Bass", id: "gm-bass", msb: 0, lsb: 0, pc: 33, ch: 1 },
  { name: "Strings", id: "gm-strings", msb: 0, lsb: 0, pc: 48, ch: 1 },
  { name: "Choir Aahs", id: "gm-choir", msb: 0, lsb: 0, pc: 52, ch: 1 },
  { name: "Trumpet", id: "gm-trumpet", msb: 0, lsb: 0, pc: 56, ch: 1 },
  { name: "Warm Pad", id: "gm-pad", msb: 0, lsb: 0, pc: 89, ch: 1 },
]);

/** @param {unknown} id */
export function toneById(id) {
  return tones.find((t) => t.id === id);
}

/** @param {unknown} v */
const isInt = (v) => typeof v === "number" && Number.isInteger(v);

/** @param {unknown} v a byte of the record: shown when it will be sent, "–" when not */
const byte = (v) => (isInt(v) && /** @type {number} */ (v) >= 0 ? String(v) : "–");

/** The legend of toneBytesLabel. */
export const toneBytesLegend = "MSB / LSB / PC · channel";

/**
 * The bytes a tone selects with, short enough for a button: "0 / 0 / 4 · ch 1" (bank
 * select MSB, LSB, program). A part the record leaves out is not sent and shows as "–".
 * @param {Tone | null | undefined} tone
 */
export function toneBytesLabel(tone) {
  if (!tone || typeof tone !== "object") return "";
  return `${byte(tone.msb)} / ${byte(tone.lsb)} / ${byte(tone.pc)} · ch ${isInt(tone.ch) ? tone.ch : 1}`;
}

/**
 * What the studio says about the host's current tone (from loadState): its name, or its
 * bytes when it has none; any record another page stored is shown as data.
 * @param {Tone | null | undefined} tone
 */
export function currentToneLabel(tone) {
  if (!tone || typeof tone !== "object" || Array.isArray(tone)) return "No tone selected yet";
  const name = typeof tone.name === "string" && tone.name.trim() !== "" ? tone.name.trim() : "";
  return name || `Unnamed tone (${toneBytesLegend}: ${toneBytesLabel(tone)})`;
}

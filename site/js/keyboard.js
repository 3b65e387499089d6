// @ts-check
// The keyboard strip: which keys are lit, and where each key sits on the strip.

/** @typedef {import("../../sdk/keyvane-host").NoteEvent} NoteEvent */

const BLACK = new Set([1, 3, 6, 8, 10]);

/** @param {number} note */
export const isBlackKey = (note) => BLACK.has(((note % 12) + 12) % 12);

/**
 * Keys held down, per channel: a key is lit while any channel holds it. A note-off (or a
 * note-on with velocity 0, which arrives with on false) releases it on its own channel.
 */
export class KeyLights {
  constructor() {
    /** @type {Set<number>} (channel - 1) * 128 + note */
    this.held = new Set();
  }

  /**
   * @param {NoteEvent} e
   * @returns {number | null} the note whose light may have changed, or null for a payload out of range
   */
  apply(e) {
    if (!e || !Number.isInteger(e.note) || !Number.isInteger(e.ch)) return null;
    if (e.note < 0 || e.note > 127 || e.ch < 1 || e.ch > 16) return null;
    const key = (e.ch - 1) * 128 + e.note;
    if (e.on === true) this.held.add(key);
    else this.held.delete(key);
    return e.note;
  }

  /** @param {number} note */
  isLit(note) {
    for (let ch = 0; ch < 16; ch++) if (this.held.has(ch * 128 + note)) return true;
    return false;
  }

  clear() {
    this.held.clear();
  }
}

/**
 * Positions of the keys from `low` to `high` (both white keys), in percent of the strip's
 * width: white keys side by side, black keys centred on the line between two whites.
 * @param {number} low
 * @param {number} high
 * @returns {{note: number, black: boolean, left: number, width: number}[]}
 */
export function keyboardLayout(low, high) {
  let whites = 0;
  for (let n = low; n <= high; n++) if (!isBlackKey(n)) whites++;
  const whiteWidth = 100 / whites;
  const blackWidth = whiteWidth * 0.6;
  const keys = [];
  let whiteIndex = 0;
  for (let n = low; n <= high; n++) {
    if (isBlackKey(n)) {
      keys.push({ note: n, black: true, left: whiteIndex * whiteWidth - blackWidth / 2, width: blackWidth });
    } else {
      keys.push({ note: n, black: false, left: whiteIndex * whiteWidth, width: whiteWidth });
      whiteIndex++;
    }
  }
  return keys;
}

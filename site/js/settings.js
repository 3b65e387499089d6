// @ts-check
// The studio's own settings, kept in the host project with saveState as JSON text.
// Reading never fails: missing or wrong values take their defaults, so a state saved by an
// older studio, or by another page, still loads.

import { grooveById, grooves } from "./grooves.js";
import { toneById } from "./tones.js";

/**
 * @typedef {object} StudioSettings
 * @property {string} groove     id of the chosen groove
 * @property {boolean} freeRun
 * @property {boolean} echo      echo is not kept by the plug-in itself; the studio turns it on again
 * @property {string} toneId     id of the last tone chosen here, "" for none
 */

/** @returns {StudioSettings} */
export function defaultSettings() {
  return { groove: grooves[0].id, freeRun: grooves[0].freeRun, echo: false, toneId: "" };
}

/**
 * @param {unknown} text the "ui" string of loadState()
 * @returns {StudioSettings}
 */
export function parseSettings(text) {
  const settings = defaultSettings();
  if (typeof text !== "string" || text === "") return settings;
  /** @type {unknown} */
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!data || typeof data !== "object" || Array.isArray(data)) return settings;
  const d = /** @type {Record<string, unknown>} */ (data);
  if (grooveById(d.groove)) settings.groove = /** @type {string} */ (d.groove);
  if (typeof d.freeRun === "boolean") settings.freeRun = d.freeRun;
  if (typeof d.echo === "boolean") settings.echo = d.echo;
  if (toneById(d.toneId)) settings.toneId = /** @type {string} */ (d.toneId);
  return settings;
}

/**
 * @param {StudioSettings} s
 * @returns {{studio: number} & StudioSettings}
 */
export function settingsRecord(s) {
  return { studio: 1, groove: s.groove, freeRun: s.freeRun, echo: s.echo, toneId: s.toneId };
}

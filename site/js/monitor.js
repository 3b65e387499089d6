// @ts-check
// The MIDI monitor's list (the newest events first, at most `limit` of them), what the page
// must change to show it, and the short spoken summary of what came in.

/**
 * @template T
 */
export class RecentList {
  /** @param {number} [limit] */
  constructor(limit = 200) {
    this.limit = limit;
    /** @type {T[]} newest first */
    this.items = [];
    this.dropped = 0; // how many fell off the end since the last clear
    this.added = 0; // how many were added since the last clear
    this.clears = 0; // how many times the list was cleared
  }

  /** @param {T} item */
  add(item) {
    this.items.unshift(item);
    this.added++;
    if (this.items.length > this.limit) {
      this.dropped += this.items.length - this.limit;
      this.items.length = this.limit;
    }
  }

  clear() {
    this.items = [];
    this.dropped = 0;
    this.added = 0;
    this.clears++;
  }
}

/**
 * What the page changes to show the list, given what it drew last time: rows to put on top
 * (newest first) and how many rows to keep below them; `reset` when everything is redrawn.
 * Only new rows are built, so a busy monitor costs per event, not per row shown.
 * @template T
 * @param {RecentList<T>} list
 * @param {{added: number, clears: number} | null} drawn what the last drawing showed (null: nothing yet)
 * @returns {{reset: boolean, add: T[], keep: number, drawn: {added: number, clears: number}}}
 */
export function monitorChanges(list, drawn) {
  const now = { added: list.added, clears: list.clears };
  if (!drawn || drawn.clears !== list.clears || list.added - drawn.added > list.items.length) {
    return { reset: true, add: list.items.slice(), keep: 0, drawn: now };
  }
  const fresh = list.added - drawn.added;
  return { reset: false, add: list.items.slice(0, fresh), keep: list.items.length - fresh, drawn: now };
}

/**
 * The monitor's spoken summary: a screen reader hears at most one short line per `quietMs`
 * ("3 new MIDI messages, last: Note on ch 1 · C4 (60) · vel 96"), never one per note. The
 * timer runs only while there is news to tell.
 */
export class MonitorAnnouncer {
  /**
   * @param {(text: string) => void} say
   * @param {{quietMs?: number, setTimer?: (fn: () => void, ms: number) => unknown}} [options]
   */
  constructor(say, { quietMs = 2000, setTimer = (fn, ms) => setTimeout(fn, ms) } = {}) {
    this.say = say;
    this.quietMs = quietMs;
    this.setTimer = setTimer;
    this.count = 0;
    this.last = "";
    this.waiting = false;
  }

  /** @param {{kind: string, text: string}} item */
  heard(item) {
    this.count++;
    this.last = `${item.kind} ${item.text}`;
    if (this.waiting) return;
    this.waiting = true;
    this.setTimer(() => this.tell(), this.quietMs);
  }

  tell() {
    this.waiting = false;
    if (this.count === 0) return;
    const what = this.count === 1 ? "1 new MIDI message" : `${this.count} new MIDI messages`;
    this.say(`${what}, last: ${this.last}`);
    this.count = 0;
  }
}

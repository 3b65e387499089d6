// @ts-check
// The MIDI monitor's list: the newest events first, at most `limit` of them.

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
  }

  /** @param {T} item */
  add(item) {
    this.items.unshift(item);
    if (this.items.length > this.limit) {
      this.dropped += this.items.length - this.limit;
      this.items.length = this.limit;
    }
  }

  clear() {
    this.items = [];
    this.dropped = 0;
  }
}

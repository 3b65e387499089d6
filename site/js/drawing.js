// @ts-check
// How the studio draws without costing anything while nothing happens: a frame is asked for
// only when something changed, and the page is written only where the shown value differs.
// The frame source is passed in (requestAnimationFrame in the page, a fake in the tests).

/** @typedef {(callback: (time: number) => void) => unknown} RequestFrame */

/**
 * Coalesces changes into one drawing per frame: `schedule()` asks for a frame unless one
 * is already on its way; the frame runs `draw` once, however many changes came before it.
 * @param {RequestFrame} requestFrame
 * @param {() => void} draw
 * @returns {() => void} schedule
 */
export function frameBatch(requestFrame, draw) {
  let queued = false;
  return () => {
    if (queued) return;
    queued = true;
    requestFrame(() => {
      queued = false;
      draw();
    });
  };
}

/**
 * The beat display: the bar and beat of the clock while it runs, "–" while it does not.
 * It asks for frames only while the clock runs (music plays) and calls `show` only when
 * the shown bar or beat changes, so an idle studio runs no frame loop at all.
 */
export class BeatDisplay {
  /**
   * @param {{running: boolean, position: (now: number) => {bar: number, beat: number}}} clock
   * @param {{now: () => number, requestFrame: RequestFrame, show: (shown: {running: boolean, bar: number, beat: number, text: string}) => void}} io
   */
  constructor(clock, { now, requestFrame, show }) {
    this.clock = clock;
    this.now = now;
    this.requestFrame = requestFrame;
    this.show = show;
    this.framePending = false;
    /** @type {string | null} the text last shown; null before the first drawing */
    this.shownText = null;
    this.frame = () => {
      this.framePending = false;
      this.update();
    };
  }

  /** Draws the current value if it changed; keeps the frames coming while the clock runs. Call it on every change of the clock. */
  update() {
    const running = this.clock.running;
    const { bar, beat } = running ? this.clock.position(this.now()) : { bar: 0, beat: 0 };
    const text = running ? `${bar}.${beat}` : "–";
    if (text !== this.shownText) {
      this.shownText = text;
      this.show({ running, bar, beat, text });
    }
    if (running && !this.framePending) {
      this.framePending = true;
      this.requestFrame(this.frame);
    }
  }
}

/**
 * Sets an element's text only when it differs: writing the same text again still replaces
 * the text node and makes the browser lay out and paint.
 * @param {{textContent: string | null}} e @param {string} text
 */
export function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

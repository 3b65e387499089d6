// @ts-check
// How the studio draws without costing anything while nothing happens: a frame is asked for
// only when something changed, and the page is written only where the shown value differs.
// The frame source is passed in (the next task in the page, see main.js; a fake in the tests).

/** @typedef {(callback: (time: number) => void) => unknown} RequestFrame */

/**
 * Coalesces changes into one drawing per frame: `schedule()` asks for a frame unless one
 * is already on its way; the frame runs `draw` once, however many changes came before it.
 * With `gapMs`, drawings are at least that far apart: the first change after a quiet spell
 * is drawn on the next frame, and changes that follow a drawing closely wait for the gap
 * to pass and are then drawn together. Every drawing is a layout and paint of the page,
 * which costs the web view far more than the change itself (see benchmarks/editor); a frame
 * of its own costs more still, so once the gap has passed, the waiting changes are drawn on
 * the frame the next change asks for (changes come in together, and the other parts of the
 * page draw on that frame too). Only if no change comes within `slackMs` after the gap does a
 * timer ask for a frame of their own.
 * @param {RequestFrame} requestFrame
 * @param {() => void} draw
 * @param {{gapMs?: number, slackMs?: number, now?: () => number, wait?: (ms: number, callback: () => void) => unknown}} [spacing]
 * @returns {() => void} schedule
 */
export function frameBatch(
  requestFrame,
  draw,
  { gapMs = 0, slackMs = 0, now = () => 0, wait = (ms, callback) => setTimeout(callback, ms) } = {},
) {
  /** idle: nothing to draw; waiting: changes wait for the gap to pass; asked: a frame is on its way */
  let state = "idle";
  let drawnAt = -Infinity;
  let waits = 0; // a wait that is no longer the latest does nothing
  const frame = () => {
    state = "idle";
    drawnAt = now();
    draw();
  };
  const ask = () => {
    state = "asked";
    requestFrame(frame);
  };
  return () => {
    if (state === "asked") return;
    const early = drawnAt + gapMs - now();
    if (early <= 0) return ask();
    if (state === "waiting") return;
    state = "waiting";
    const latest = ++waits;
    wait(early + slackMs, () => {
      if (state === "waiting" && latest === waits) ask();
    });
  };
}

/**
 * The beat display: the bar and beat of the clock while it runs, "–" while it does not.
 * While the clock runs it sleeps until the next beat is due and then asks for one frame to
 * draw it, so a playing studio draws once a beat and an idle one asks for nothing at all;
 * `show` is called only when the shown bar or beat changes.
 */
export class BeatDisplay {
  /**
   * @param {{running: boolean, position: (now: number) => {bar: number, beat: number}, msToNextBeat: (now: number) => number}} clock
   * @param {{now: () => number, requestFrame: RequestFrame, wait?: (ms: number, callback: () => void) => unknown, show: (shown: {running: boolean, bar: number, beat: number, text: string}) => void}} io
   */
  constructor(clock, { now, requestFrame, wait = (ms, callback) => setTimeout(callback, ms), show }) {
    this.clock = clock;
    this.now = now;
    this.requestFrame = requestFrame;
    this.wait = wait;
    this.show = show;
    this.framePending = false;
    /** counts the waits asked for; a wait that is no longer the latest does nothing */
    this.waits = 0;
    /** @type {string | null} the text last shown; null before the first drawing */
    this.shownText = null;
    this.frame = () => {
      this.framePending = false;
      this.update();
    };
  }

  /** Draws the current value if it changed and, while the clock runs, waits for the next beat. Call it on every change of the clock. */
  update() {
    const now = this.now();
    const running = this.clock.running;
    const { bar, beat } = running ? this.clock.position(now) : { bar: 0, beat: 0 };
    const text = running ? `${bar}.${beat}` : "–";
    if (text !== this.shownText) {
      this.shownText = text;
      this.show({ running, bar, beat, text });
    }
    const latest = ++this.waits; // a tempo change or a stop makes the earlier wait stale
    if (!running) return;
    // One millisecond late rather than early, so the frame lands inside the new beat.
    this.wait(Math.max(0, this.clock.msToNextBeat(now)) + 1, () => {
      if (latest !== this.waits || this.framePending) return;
      this.framePending = true;
      this.requestFrame(this.frame);
    });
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

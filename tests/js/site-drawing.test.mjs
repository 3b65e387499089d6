// The studio draws only when something changed: the beat display's frame loop runs only
// while its clock runs, the monitor and keys draw at most once a frame (the monitor at most
// once a gap while events keep coming), and nothing is written when the shown value stays
// the same. A fake frame source counts frames.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { BeatDisplay, frameBatch, setText } from "../../site/js/drawing.js";
import { BeatClock } from "../../site/js/grooves.js";
import { MonitorAnnouncer, RecentList, monitorChanges } from "../../site/js/monitor.js";
import { readingOrder } from "../../site/js/reading-order.js";

/** Frames on demand: `requestFrame` queues a callback, `run` plays the frames queued so far. */
function fakeFrames() {
  const frames = {
    queued: [],
    asked: 0,
    time: 0,
    requestFrame: (fn) => {
      frames.asked++;
      frames.queued.push(fn);
    },
    /** Plays up to n frames, 16 ms apart; each may queue the next. Returns how many ran. */
    run(n = 1) {
      let ran = 0;
      while (ran < n && frames.queued.length > 0) {
        const due = frames.queued;
        frames.queued = [];
        frames.time += 16;
        for (const fn of due) fn(frames.time);
        ran++;
      }
      return ran;
    },
  };
  return frames;
}

/** The beat display over fake frames and fake timers sharing one clock (milliseconds). */
function beatDisplay() {
  const frames = fakeFrames();
  const timers = [];
  const clock = new BeatClock();
  const shown = [];
  const display = new BeatDisplay(clock, {
    now: () => frames.time,
    requestFrame: frames.requestFrame,
    wait: (ms, fn) => timers.push({ at: frames.time + ms, fn }),
    show: (s) => shown.push(s.text),
  });
  /** Lets `ms` pass: each due timer runs at its time, then the frames it asked for. */
  const advance = (ms) => {
    const end = frames.time + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      if (timers.length === 0 || timers[0].at > end) break;
      const { at, fn } = timers.shift();
      frames.time = at;
      fn();
      const due = frames.queued;
      frames.queued = [];
      for (const frame of due) frame(frames.time);
    }
    frames.time = end;
  };
  return { frames, timers, clock, shown, display, advance };
}

describe("beat display", () => {
  test("while nothing plays it asks for no frames or timers and draws once", () => {
    const { frames, timers, shown, display, advance } = beatDisplay();
    display.update();
    display.update(); // a transport event or a stop: nothing new to show
    advance(10000);
    assert.equal(frames.asked, 0);
    assert.equal(timers.length, 0);
    assert.deepEqual(shown, ["–"]);
  });

  test("while the clock runs it draws each new beat in one frame, not sixty frames a second", () => {
    const { frames, clock, shown, display, advance } = beatDisplay();
    clock.setTempo(120, 0);
    clock.start(frames.time);
    display.update();
    advance(2010); // 2 s at 120 BPM: four beats, one bar
    assert.deepEqual(shown, ["1.1", "1.2", "1.3", "1.4", "2.1"]);
    assert.equal(frames.asked, 4, "one frame for each beat after the first");
  });

  test("a tempo change moves the next beat at once", () => {
    const { frames, clock, shown, display, advance } = beatDisplay();
    clock.setTempo(60, 0);
    clock.start(frames.time);
    display.update();
    advance(500); // half a beat at 60 BPM
    clock.setTempo(240, frames.time); // the rest of the beat now takes 125 ms
    display.update();
    advance(130);
    assert.deepEqual(shown, ["1.1", "1.2"]);
    assert.equal(frames.asked, 1, "the wait made for the old tempo does nothing");
  });

  test("after the clock stops nothing more runs and the display shows the stop", () => {
    const { frames, timers, clock, shown, display, advance } = beatDisplay();
    clock.start(frames.time);
    display.update();
    advance(1200);
    clock.stop();
    display.update();
    const asked = frames.asked;
    advance(10000);
    assert.equal(frames.asked, asked, "no more frames once stopped");
    assert.equal(timers.length, 0);
    assert.equal(shown.at(-1), "–");
  });

  test("a burst of updates while the clock runs asks for one frame at the next beat", () => {
    const { frames, clock, display, advance } = beatDisplay();
    clock.start(frames.time);
    for (let i = 0; i < 50; i++) display.update(); // a burst of transport and groove changes
    advance(510);
    assert.equal(frames.asked, 1);
  });
});

describe("drawing once a frame", () => {
  test("a burst of changes draws once, and no change draws nothing", () => {
    const frames = fakeFrames();
    let drawn = 0;
    const schedule = frameBatch(frames.requestFrame, () => drawn++);
    assert.equal(frames.run(100), 0);
    for (let i = 0; i < 300; i++) schedule();
    assert.equal(frames.asked, 1);
    frames.run(100);
    assert.equal(drawn, 1);
    schedule();
    frames.run(100);
    assert.deepEqual([drawn, frames.asked], [2, 2]);
  });

  test("with a gap, a steady stream draws once per gap with every change in it, and a change after a quiet spell at once", () => {
    const frames = fakeFrames();
    const timers = [];
    const drawnAt = [];
    const schedule = frameBatch(frames.requestFrame, () => drawnAt.push(frames.time), {
      gapMs: 200,
      now: () => frames.time,
      wait: (ms, fn) => timers.push({ at: frames.time + ms, fn }),
    });
    // One change every 16 ms frame for a second: the first is drawn on the next frame,
    // the rest at most every 200 ms, and the last change is never left undrawn.
    let changes = 0;
    for (let t = 0; t < 1000; t += 16) {
      frames.time = t;
      for (const timer of timers.filter((x) => x.at <= t)) timer.fn();
      timers.splice(0, timers.length, ...timers.filter((x) => x.at > t));
      schedule();
      changes++;
      frames.run(1);
    }
    while (timers.length > 0) {
      const timer = timers.shift();
      frames.time = Math.max(frames.time, timer.at);
      timer.fn();
      frames.run(1);
    }
    assert.ok(drawnAt.length >= 5 && drawnAt.length <= 6, `${drawnAt.length} drawings for ${changes} changes`);
    assert.equal(drawnAt[0], 16, "the first change is drawn on the next frame");
    for (let i = 1; i < drawnAt.length; i++) assert.ok(drawnAt[i] - drawnAt[i - 1] >= 200, `drawings at ${drawnAt}`);
    assert.ok(drawnAt.at(-1) >= 1000 - 16, "the last change is drawn");

    // After a quiet spell longer than the gap, a single change is drawn on the next frame.
    frames.time += 500;
    const before = drawnAt.length;
    schedule();
    assert.equal(timers.length, 0, "no wait after a quiet spell");
    frames.run(1);
    assert.equal(drawnAt.length, before + 1);
  });

  test("once the gap has passed, waiting changes are drawn on the frame the next change asks for; alone, after the slack", () => {
    // Real time in milliseconds: timers run at their time, a frame asked for runs on the next
    // 16 ms boundary, and changes come every 33 ms (the plug-in's event period), each with a
    // frame that another part of the page (the keys) asks for too.
    let time = 0;
    const timers = [];
    /** @type {Map<number, Array<() => void>>} */
    const frames = new Map();
    const drawnAt = [];
    const nextFrame = (t) => (Math.floor(t / 16) + 1) * 16;
    const requestFrame = (fn) => frames.set(nextFrame(time), [...(frames.get(nextFrame(time)) ?? []), fn]);
    const schedule = frameBatch(
      requestFrame,
      () => drawnAt.push(time),
      { gapMs: 200, slackMs: 40, now: () => time, wait: (ms, fn) => timers.push({ at: time + ms, fn }) },
    );
    const runUntil = (end, changesUntil) => {
      for (; time <= end; time++) {
        for (const timer of timers.filter((x) => x.at === time)) timer.fn();
        if (time <= changesUntil && time % 33 === 0) {
          schedule();
          requestFrame(() => {}); // the keys' drawing for the same change
        }
        for (const fn of frames.get(time) ?? []) fn();
        frames.delete(time);
      }
    };
    runUntil(700, 660);
    const eventFrames = Array.from({ length: 21 }, (_, i) => nextFrame(i * 33));
    assert.deepEqual(drawnAt, [16, 240, 464], "drawn on the first event frame after each gap");
    assert.ok(drawnAt.every((t) => eventFrames.includes(t)), `drawings at ${drawnAt} are all on event frames`);
    // No more changes: the change at 660 is drawn by the timer, gap + slack after the last drawing.
    runUntil(1500, 0);
    assert.deepEqual(drawnAt, [16, 240, 464, 704 + 16]);
  });

  test("setText writes only a different text", () => {
    let writes = 0;
    let text = "1.1";
    const e = {
      get textContent() {
        return text;
      },
      set textContent(v) {
        writes++;
        text = v;
      },
    };
    setText(e, "1.1");
    setText(e, "1.2");
    setText(e, "1.2");
    assert.deepEqual([text, writes], ["1.2", 1]);
  });
});

describe("monitor drawing", () => {
  const drawAll = (list, drawn) => monitorChanges(list, drawn);

  test("only new rows are built; the oldest fall off below", () => {
    const list = new RecentList(5);
    let change = drawAll(list, null);
    assert.deepEqual([change.reset, change.add, change.keep], [true, [], 0]);
    for (const x of [1, 2, 3]) list.add(x);
    change = drawAll(list, change.drawn);
    assert.deepEqual([change.reset, change.add, change.keep], [false, [3, 2, 1], 0]);
    for (const x of [4, 5, 6, 7]) list.add(x);
    change = drawAll(list, change.drawn);
    assert.deepEqual([change.reset, change.add, change.keep], [false, [7, 6, 5, 4], 1], "keeps row 3, drops 2 and 1");
    change = drawAll(list, change.drawn);
    assert.deepEqual([change.reset, change.add, change.keep], [false, [], 5], "nothing new: nothing to do");
  });

  test("a clear, or more news than the list holds, redraws the whole list", () => {
    const list = new RecentList(3);
    list.add(1);
    let change = drawAll(list, null);
    list.clear();
    list.add(2);
    change = drawAll(list, change.drawn);
    assert.deepEqual([change.reset, change.add], [true, [2]]);
    for (const x of [3, 4, 5, 6]) list.add(x);
    change = drawAll(list, change.drawn);
    assert.deepEqual([change.reset, change.add], [true, [6, 5, 4]]);
  });

  test("a screen reader hears one summary per quiet period, never one per note, and no timer runs while idle", () => {
    const timers = [];
    const said = [];
    const announcer = new MonitorAnnouncer((t) => said.push(t), { quietMs: 2000, setTimer: (fn) => timers.push(fn) });
    assert.equal(timers.length, 0);
    for (let i = 0; i < 30; i++) announcer.heard({ kind: "Note on", text: `ch 1 · note ${i}` });
    assert.equal(timers.length, 1, "one timer for the whole burst");
    timers.shift()();
    assert.deepEqual(said, ["30 new MIDI messages, last: Note on ch 1 · note 29"]);
    announcer.heard({ kind: "Control", text: "ch 1 · CC 64 Sustain = 127" });
    timers.shift()();
    assert.deepEqual(said.at(-1), "1 new MIDI message, last: Control ch 1 · CC 64 Sustain = 127");
    assert.equal(timers.length, 0);
  });
});

describe("reading order of the cards", () => {
  // Boxes as the three layouts place them (top, left), in the document's one-column order.
  const cards = (positions) => Object.entries(positions).map(([id, [top, left]]) => ({ id, top, left }));
  const cases = [
    ["one column", { tones: [0, 0], groove: [300, 0], keys: [500, 0], monitor: [600, 0], output: [900, 0], raw: [1000, 0], state: [1100, 0], info: [1200, 0] }, "tones groove keys monitor output raw state info"],
    ["two columns", { tones: [0, 0], groove: [0, 400], keys: [450, 0], monitor: [580, 0], output: [220, 400], raw: [580, 400], state: [720, 400], info: [850, 400] }, "tones groove output keys monitor raw state info"],
    ["three columns", { tones: [0, 0], groove: [0, 730], keys: [230, 0], monitor: [360, 0], output: [360, 370], raw: [550, 370], state: [550, 730], info: [360, 730] }, "tones groove keys monitor output info raw state"],
    ["rows a pixel apart count as one", { b: [10.5, 300], a: [10, 600], c: [9.8, 0] }, "c b a"],
  ];
  for (const [name, positions, expected] of cases) {
    test(name, () => {
      assert.equal(readingOrder(cards(positions)).map((c) => c.id).join(" "), expected);
    });
  }
});

// The studio's grooves, its beat clock and what the groove panel says.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { BeatClock, grooveById, grooveStatus, grooves, patternFor } from "../../site/js/grooves.js";

const beatsOf = (groove, note) => groove.events.filter((e) => e.note === note).map((e) => e.beat);

describe("groove patterns", () => {
  test("the three grooves are the rock beat, the bass line and the arpeggio", () => {
    assert.deepEqual(grooves.map((g) => g.id), ["rock", "bass", "arpeggio"]);
  });

  for (const groove of grooves) {
    test(`${groove.name}: every note fits the loop and the plug-in's ranges`, () => {
      assert.ok(groove.events.length > 0);
      for (const e of groove.events) {
        assert.ok(e.beat >= 0 && e.beat < groove.lengthBeats, `beat ${e.beat}`);
        assert.ok(e.dur >= 0.01 && e.beat + e.dur <= groove.lengthBeats, `note at ${e.beat} ends inside the loop`);
        assert.ok(Number.isInteger(e.note) && e.note >= 0 && e.note <= 127);
        assert.ok(Number.isInteger(e.vel) && e.vel >= 1 && e.vel <= 127);
        assert.ok(Number.isInteger(e.ch) && e.ch >= 1 && e.ch <= 16);
      }
    });
  }

  test("the rock beat is one bar on channel 10: kick on 1 and 3, snare on 2 and 4, eighth-note hats", () => {
    const rock = grooveById("rock");
    assert.equal(rock.lengthBeats, 4);
    assert.ok(rock.events.every((e) => e.ch === 10));
    assert.deepEqual(beatsOf(rock, 36), [0, 2, 2.5]);
    assert.deepEqual(beatsOf(rock, 38), [1, 3]);
    assert.deepEqual(beatsOf(rock, 42), [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5]);
  });

  test("the bass line lasts eight bars and starts every bar on its root", () => {
    const bass = grooveById("bass");
    assert.equal(bass.lengthBeats, 32);
    const downbeats = bass.events.filter((e) => e.beat % 4 === 0).map((e) => e.note);
    assert.deepEqual(downbeats, [36, 33, 29, 31, 36, 33, 29, 31]);
  });

  test("the arpeggio runs free by default, in sixteenths", () => {
    const arp = grooveById("arpeggio");
    assert.equal(arp.freeRun, true);
    assert.deepEqual(arp.events.map((e) => e.beat), Array.from({ length: 16 }, (_, i) => i * 0.25));
  });

  test("the record sent takes the free-run switch and is a copy the page may change", () => {
    const rock = grooveById("rock");
    const pattern = patternFor(rock, true);
    assert.equal(pattern.freeRun, true);
    assert.equal(pattern.lengthBeats, 4);
    pattern.events[0].note = 0;
    assert.equal(rock.events[0].note, 42);
    assert.deepEqual(JSON.parse(JSON.stringify(patternFor(rock, false))).events[0], { beat: 0, note: 42, vel: 90, dur: 0.25, ch: 10 });
  });
});

describe("groove panel", () => {
  const cases = [
    [{ grooveOn: false, freeRun: true, hostPlaying: true, bpm: 120 }, "Stopped"],
    [{ grooveOn: true, freeRun: false, hostPlaying: true, bpm: 120 }, "Playing with the host"],
    [{ grooveOn: true, freeRun: true, hostPlaying: false, bpm: 97.25 }, "Free-running at 97.3 BPM"],
    [{ grooveOn: true, freeRun: false, hostPlaying: false, bpm: 120 }, "Waiting for the host to play"],
  ];
  for (const [state, text] of cases) {
    test(`says "${text}" for ${JSON.stringify(state)}`, () => assert.equal(grooveStatus(state), text));
  }
});

describe("beat clock", () => {
  test("counts bars and beats from the start at the tempo in force", () => {
    const clock = new BeatClock();
    clock.setTempo(120, 0);
    clock.start(1000);
    assert.deepEqual(clock.position(1000), { bar: 1, beat: 1 });
    assert.deepEqual(clock.position(1499), { bar: 1, beat: 1 });
    assert.deepEqual(clock.position(1500), { bar: 1, beat: 2 });
    assert.deepEqual(clock.position(3000), { bar: 2, beat: 1 }); // 4 beats at 2 a second
  });

  test("a tempo change keeps the beats counted so far", () => {
    const clock = new BeatClock();
    clock.setTempo(60, 0);
    clock.start(0);
    clock.setTempo(240, 2000); // two beats at 60, then four a second
    assert.equal(clock.beatsAt(2000), 2);
    assert.equal(clock.beatsAt(2500), 4);
  });

  test("stopped, it counts nothing; a tempo of zero or NaN is ignored", () => {
    const clock = new BeatClock();
    clock.start(0);
    clock.setTempo(0, 100);
    clock.setTempo(NaN, 100);
    assert.equal(clock.bpm, 120);
    clock.stop();
    assert.equal(clock.beatsAt(5000), 0);
  });
});

// The MIDI monitor's list and the keyboard strip's lights and layout.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { KeyLights, keyboardLayout } from "../../site/js/keyboard.js";
import { RecentList } from "../../site/js/monitor.js";

describe("monitor list", () => {
  test("keeps the newest 200, newest first", () => {
    const list = new RecentList(200);
    for (let i = 1; i <= 250; i++) list.add(i);
    assert.equal(list.items.length, 200);
    assert.equal(list.items[0], 250);
    assert.equal(list.items[199], 51);
    assert.equal(list.dropped, 50);
    list.clear();
    assert.deepEqual([list.items, list.dropped], [[], 0]);
  });

  test("below the limit nothing is dropped", () => {
    const list = new RecentList(3);
    ["a", "b", "c"].forEach((x) => list.add(x));
    assert.deepEqual(list.items, ["c", "b", "a"]);
    assert.equal(list.dropped, 0);
  });
});

describe("key lights", () => {
  // Each step: a kvNote payload, then the notes lit afterwards.
  const steps = [
    [{ ch: 1, note: 60, vel: 100, on: true }, [60]],
    [{ ch: 2, note: 60, vel: 90, on: true }, [60]],
    [{ ch: 1, note: 60, vel: 64, on: false }, [60]], // still held on channel 2
    [{ ch: 2, note: 60, vel: 0, on: false }, []], // a note-on with velocity 0 arrives with on false
    [{ ch: 1, note: 64, vel: 80, on: true }, [64]],
    [{ ch: 1, note: 64, vel: 80, on: true }, [64]], // a repeated note-on is one held key
    [{ ch: 1, note: 64, vel: 0, on: false }, []],
  ];
  test("a key is lit while any channel holds it", () => {
    const lights = new KeyLights();
    for (const [event, lit] of steps) {
      assert.equal(lights.apply(event), event.note);
      const litNow = [];
      for (let n = 0; n < 128; n++) if (lights.isLit(n)) litNow.push(n);
      assert.deepEqual(litNow, lit, JSON.stringify(event));
    }
  });

  test("payloads out of range change nothing", () => {
    const lights = new KeyLights();
    for (const bad of [{ ch: 0, note: 60, on: true }, { ch: 17, note: 60, on: true }, { ch: 1, note: 128, on: true }, { ch: 1, note: "60", on: true }, null]) {
      assert.equal(lights.apply(bad), null);
    }
    assert.equal(lights.held.size, 0);
  });
});

describe("keyboard strip layout", () => {
  test("five octaves from C2 to C7 have 36 white keys side by side and black keys on their joins", () => {
    const keys = keyboardLayout(36, 96);
    const whites = keys.filter((k) => !k.black);
    assert.equal(keys.length, 61);
    assert.equal(whites.length, 36);
    assert.ok(Math.abs(whites.at(-1).left + whites.at(-1).width - 100) < 1e-9);
    const cSharp = keys.find((k) => k.note === 37);
    const d = keys.find((k) => k.note === 38);
    assert.ok(Math.abs(cSharp.left + cSharp.width / 2 - d.left) < 1e-9, "C♯ is centred on the C-D join");
  });
});

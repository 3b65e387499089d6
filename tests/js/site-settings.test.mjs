// The studio's own settings in the host project, and the tone labels.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { defaultSettings, parseSettings, settingsRecord } from "../../site/js/settings.js";
import { currentToneLabel, toneBytesLabel, tones } from "../../site/js/tones.js";

describe("studio settings", () => {
  test("a saved record reads back the same", () => {
    const settings = { groove: "arpeggio", freeRun: true, echo: true, toneId: "gm-epiano" };
    assert.deepEqual(parseSettings(JSON.stringify(settingsRecord(settings))), settings);
  });

  const defaults = defaultSettings();
  const unreadable = ["", "{", "null", "[1,2]", '"text"', "42", undefined, null, 7];
  for (const text of unreadable) {
    test(`${JSON.stringify(text)} reads as the defaults`, () => assert.deepEqual(parseSettings(text), defaults));
  }

  test("each wrong or unknown value falls back on its own, keeping the others", () => {
    const text = JSON.stringify({ groove: "polka", freeRun: "yes", echo: true, toneId: "<script>", extra: 1 });
    assert.deepEqual(parseSettings(text), { ...defaults, echo: true });
  });
});

describe("tone labels", () => {
  test("the tone list sends valid bytes on channel 1 and has unique ids", () => {
    assert.equal(new Set(tones.map((t) => t.id)).size, tones.length);
    for (const t of tones) {
      for (const v of [t.msb, t.lsb, t.pc]) assert.ok(Number.isInteger(v) && v >= 0 && v <= 127);
      assert.equal(t.ch, 1);
    }
  });

  const cases = [
    [{ name: "Strings", msb: 0, lsb: 0, pc: 48, ch: 1 }, "0 / 0 / 48 · ch 1", "Strings"],
    [{ pc: 5 }, "– / – / 5 · ch 1", "Unnamed tone (MSB / LSB / PC · channel: – / – / 5 · ch 1)"],
    [{ name: "  ", msb: 121, pc: 3, ch: 10 }, "121 / – / 3 · ch 10", "Unnamed tone (MSB / LSB / PC · channel: 121 / – / 3 · ch 10)"],
    [{ name: "<b>Piano</b>", msb: "8" }, "– / – / – · ch 1", "<b>Piano</b>"],
    [null, "", "No tone selected yet"],
    [[], "– / – / – · ch 1", "No tone selected yet"],
  ];
  for (const [tone, bytes, label] of cases) {
    test(`${JSON.stringify(tone)} shows as "${label}" with bytes "${bytes}"`, () => {
      assert.equal(toneBytesLabel(tone), bytes);
      assert.equal(currentToneLabel(tone), label);
    });
  }
});

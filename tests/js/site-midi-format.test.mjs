// What the studio shows for incoming MIDI, direct-output choices and raw bytes.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  describeMidi,
  describeOutputResult,
  noteName,
  outputChoices,
  parseMidiBytes,
} from "../../site/js/midi-format.js";

describe("MIDI monitor lines", () => {
  const cases = [
    [{ kind: "note", ch: 1, d1: 60, d2: 100 }, "Note on", "ch 1 · C4 (60) · vel 100"],
    [{ kind: "note", ch: 1, d1: 60, d2: 0 }, "Note off", "ch 1 · C4 (60)"],
    [{ kind: "note", ch: 16, d1: 0, d2: 1 }, "Note on", "ch 16 · C-1 (0) · vel 1"],
    [{ kind: "cc", ch: 2, d1: 64, d2: 127 }, "Control", "ch 2 · CC 64 Sustain = 127"],
    [{ kind: "cc", ch: 1, d1: 20, d2: 5 }, "Control", "ch 1 · CC 20 = 5"],
    [{ kind: "pc", ch: 3, d1: 5, d2: 0 }, "Program", "ch 3 · 5"],
    [{ kind: "pc", via: "program", ch: 1, d1: 5, d2: 0 }, "Program", "ch 1 · 5 · from the host's program list"],
    [{ kind: "note", ch: "<b>1</b>", d1: null, d2: 3 }, "Note on", "ch ? · ? (?) · vel 3"],
  ];
  for (const [payload, kind, text] of cases) {
    test(`${JSON.stringify(payload)} reads "${kind}: ${text}"`, () => {
      assert.deepEqual(describeMidi(payload), { kind, text });
    });
  }

  test("note names put middle C (60) in octave 4", () => {
    assert.deepEqual([0, 21, 60, 61, 127, 128, -1].map(noteName), ["C-1", "A0", "C4", "C♯4", "G9", "?", "?"]);
  });
});

describe("raw MIDI fields", () => {
  const good = [
    [["144", "60", "100"], [144, 60, 100]],
    [["0x90", "0x3C", "0x7f"], [0x90, 60, 127]],
    [[" 192 ", "5", ""], [192, 5]],
    [["248", "", ""], [248]],
    [["176", "64", "0"], [176, 64, 0]],
  ];
  for (const [fields, bytes] of good) {
    test(`${JSON.stringify(fields)} sends ${JSON.stringify(bytes)}`, () => {
      assert.deepEqual(parseMidiBytes(fields), { ok: true, bytes });
    });
  }
  const bad = [
    [["", "", ""], "Enter a status byte first."],
    [["144", "", "100"], "Data byte 1 is empty."],
    [["60", "100", ""], "The status byte must be between 128 and 255."],
    [["144", "128", "1"], "Data byte 1 must be between 0 and 127."],
    [["256", "1", "1"], "The status byte must be between 128 and 255."],
    [["144", "-1", "1"], "Data byte 1 is not a number: use 0-255 or 0x00-0xFF."],
    [["144", "6e1", "1"], "Data byte 1 is not a number: use 0-255 or 0x00-0xFF."],
    [["144", "60", ""], "Note on takes 3 bytes, not 2."],
    [["192", "5", "1"], "Program change takes 2 bytes, not 3."],
  ];
  for (const [fields, error] of bad) {
    test(`${JSON.stringify(fields)} is refused: ${error}`, () => {
      assert.deepEqual(parseMidiBytes(fields), { ok: false, error });
    });
  }
});

describe("direct-output chooser", () => {
  test("offers Auto and Off, then the ports as named, suggested ones marked, the open one chosen", () => {
    const hostile = '<img src=x onerror="alert(1)"> & <b>Co</b>';
    const { options, selected } = outputChoices([
      { name: "Midi Through", open: false, suggested: false },
      { name: "CASIO USB-MIDI", open: true, suggested: true },
      { name: hostile, open: false, suggested: false },
    ]);
    assert.deepEqual(options, [
      { value: "auto", label: "Auto (first keyboard port)", suggested: false },
      { value: "", label: "Off", suggested: false },
      { value: "Midi Through", label: "Midi Through", suggested: false },
      { value: "CASIO USB-MIDI", label: "CASIO USB-MIDI (suggested)", suggested: true },
      { value: hostile, label: hostile, suggested: false },
    ]);
    assert.equal(selected, "CASIO USB-MIDI");
  });

  test("with no port open, Off is chosen; entries without a name and non-lists are skipped", () => {
    assert.equal(outputChoices([{ name: "A", open: false, suggested: true }]).selected, "");
    assert.equal(outputChoices([null, { open: true }, { name: "" }, "x"]).options.length, 2);
    assert.equal(outputChoices(null).options.length, 2);
  });

  const results = [
    [{ ok: true, name: "CASIO USB-MIDI" }, { ok: true, text: "Sending to CASIO USB-MIDI" }],
    [{ ok: true, name: "" }, { ok: true, text: "Direct output is off" }],
    [{ ok: false, error: "no keyboard port found" }, { ok: false, text: "No keyboard port found" }],
    [{ ok: false, name: "Gone", error: "port not found" }, { ok: false, text: "Gone: port not found" }],
    [
      { ok: false, name: "Busy", error: "could not open the port (another program may be using it)" },
      { ok: false, text: "Busy: could not open the port (another program may be using it)" },
    ],
    [null, { ok: false, text: "No answer from the plug-in." }],
  ];
  for (const [result, shown] of results) {
    test(`result ${JSON.stringify(result)} reads "${shown.text}"`, () => {
      assert.deepEqual(describeOutputResult(result), shown);
    });
  }
});

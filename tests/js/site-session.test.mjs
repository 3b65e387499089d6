// The studio's dealings with the plug-in, through the real bridge script over a fake of the
// framework's channel that answers every call the way the plug-in does.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { bridgedPage, settle } from "./fake-page.mjs";
import { MONITOR_LIMIT, StudioSession } from "../../site/js/session.js";
import { grooveById } from "../../site/js/grooves.js";
import { toneById } from "../../site/js/tones.js";

// A page whose plug-in answers each call from `answers` (name -> function of params), and
// true for anything else, a moment after it was sent.
function pluginPage(answers = {}) {
  const page = bridgedPage();
  const send = page.backend.emitEvent.bind(page.backend);
  page.backend.emitEvent = (eventId, payload) => {
    send(eventId, payload);
    if (eventId !== "__juce__invoke") return;
    const answer = answers[payload.name];
    setImmediate(() => page.complete(payload.resultId, answer ? answer(payload.params) : true));
  };
  page.calls = (name) => page.invokes.filter((c) => c.name === name).map((c) => c.params);
  return page;
}

const info = { version: "0.3.9", host: "Unknown", format: "Standalone", bpm: 120, playing: false, update: null };
const standardAnswers = (state = { ui: "", tone: null }) => ({
  kvLoadState: () => state,
  kvInfo: () => info,
  kvMidiOutputs: () => [],
  kvSetEcho: ([on]) => on,
});

async function startedSession(answers, now = () => 0) {
  const page = pluginPage({ ...standardAnswers(), ...answers });
  const session = new StudioSession(page.host, now);
  await session.start();
  return { page, session };
}

describe("starting", () => {
  test("shows the host's tone and the saved settings, and turns echo on again when it was saved on", async () => {
    const tone = { name: "Electric Piano", id: "gm-epiano", msb: 0, lsb: 0, pc: 4, ch: 1 };
    const ui = JSON.stringify({ studio: 1, groove: "bass", freeRun: true, echo: true, toneId: "gm-epiano" });
    const { page, session } = await startedSession(standardAnswers({ ui, tone }));
    assert.deepEqual(session.currentTone, tone);
    assert.equal(session.groove.id, "bass");
    assert.equal(session.settings.freeRun, true);
    assert.deepEqual(page.calls("kvSetEcho"), [[true]]);
    assert.equal(session.settings.echo, true);
  });

  test("a fresh project (no state, no tone) starts from the defaults and leaves echo alone", async () => {
    const { page, session } = await startedSession({});
    assert.equal(session.currentTone, null);
    assert.equal(session.groove.id, "rock");
    assert.deepEqual(page.calls("kvSetEcho"), []);
    assert.equal(session.stateMessage.text, "No saved settings yet");
  });

  test("takes the transport from info() when no kvTransport arrived before it subscribed", async () => {
    const { session } = await startedSession({ kvInfo: () => ({ ...info, bpm: 98, playing: true }) });
    assert.equal(session.bpm, 98);
    assert.equal(session.hostPlaying, true);
    assert.equal(session.clock.running, true);
  });
});

describe("actions", () => {
  test("choosing a tone selects it and keeps the studio's settings in the host project", async () => {
    const { page, session } = await startedSession({});
    const piano = toneById("gm-piano");
    await session.selectTone(piano);
    assert.deepEqual(page.calls("kvSelectTone"), [[{ ...piano }]]);
    assert.deepEqual(JSON.parse(page.calls("kvSaveState").at(-1)[0]), {
      studio: 1,
      groove: "rock",
      freeRun: false,
      echo: false,
      toneId: "gm-piano",
    });
    assert.equal(session.currentTone.name, "Grand Piano");
  });

  test("play sends the chosen groove; free-run while playing sends it again with the new setting", async () => {
    const { page, session } = await startedSession({});
    await session.chooseGroove("arpeggio");
    assert.deepEqual(page.calls("kvPlayGroove"), [], "choosing alone does not start it");
    await session.playGroove();
    const [[pattern]] = page.calls("kvPlayGroove");
    assert.equal(pattern.lengthBeats, 4);
    assert.equal(pattern.freeRun, true);
    assert.equal(pattern.events.length, grooveById("arpeggio").events.length);
    assert.equal(session.clock.running, true, "a free-running groove drives the beat display");
    await session.setFreeRun(false);
    assert.equal(page.calls("kvPlayGroove").at(-1)[0].freeRun, false);
    assert.equal(session.clock.running, false);
    await session.stopGroove();
    assert.deepEqual(page.calls("kvStopGroove"), [[]]);
  });

  test("raw bytes are sent only when they make a message", async () => {
    const { page, session } = await startedSession({});
    await session.sendRaw(["144", "60", ""]);
    assert.deepEqual(page.calls("kvSendMidi"), []);
    assert.equal(session.rawMessage.ok, false);
    await session.sendRaw(["0x90", "60", "100"]);
    assert.deepEqual(page.calls("kvSendMidi"), [[[144, 60, 100]]]);
    assert.deepEqual(session.rawMessage, { ok: true, text: "Sent 90 3C 64" });
  });

  test("a failed direct-output choice shows the plug-in's error and the list is read again", async () => {
    let listed = 0;
    const { page, session } = await startedSession({
      kvMidiOutputs: () => (listed++, [{ name: "Midi Through", open: false, suggested: false }]),
      kvSetDirectOutput: () => ({ ok: false, error: "no keyboard port found" }),
    });
    await session.chooseOutput("auto");
    assert.deepEqual(page.calls("kvSetDirectOutput"), [["auto"]]);
    assert.deepEqual(session.outputMessage, { ok: false, text: "No keyboard port found" });
    assert.equal(listed, 2);
    await session.chooseOutput("");
    assert.deepEqual(page.calls("kvSetDirectOutput").at(-1), [""]);
  });

  test("echo shows what the plug-in reports back", async () => {
    const { session } = await startedSession({ kvSetEcho: () => false });
    await session.setEcho(true);
    assert.equal(session.settings.echo, false);
  });
});

describe("events", () => {
  test("incoming notes light keys and fill the monitor, which keeps the last 200", async () => {
    const { page, session } = await startedSession({});
    page.emit("kvNote", { ch: 1, note: 60, vel: 100, on: true });
    page.emit("kvMidi", { kind: "note", ch: 1, d1: 60, d2: 100 });
    assert.equal(session.lights.isLit(60), true);
    assert.deepEqual(session.monitor.items[0], { kind: "Note on", text: "ch 1 · C4 (60) · vel 100" });
    for (let i = 0; i < 250; i++) page.emit("kvMidi", { kind: "cc", ch: 1, d1: 7, d2: i % 128 });
    assert.equal(session.monitor.items.length, MONITOR_LIMIT);
    page.emit("kvNote", { ch: 1, note: 60, vel: 0, on: false });
    assert.equal(session.lights.isLit(60), false);
  });

  test("the beat display starts with the host and follows its tempo", async () => {
    let now = 0;
    const { page, session } = await startedSession({}, () => now);
    page.emit("kvTransport", { bpm: 120, playing: true });
    now = 1500;
    assert.deepEqual(session.clock.position(now), { bar: 1, beat: 4 });
    page.emit("kvTransport", { bpm: 60, playing: true });
    now = 2500;
    assert.equal(session.clock.beatsAt(now), 4);
    page.emit("kvTransport", { bpm: 60, playing: false });
    assert.equal(session.clock.running, false);
  });

  test("an update announcement reads info() again", async () => {
    let reads = 0;
    const { page, session } = await startedSession({ kvInfo: () => (reads++, info) });
    page.emit("kvUpdate", { latest: "0.4.0" });
    await settle();
    await settle();
    assert.equal(reads, 2);
    assert.ok(session.info);
  });
});

// The bridge over the framework's own channel: the integration script that JUCE's web
// view injects before ours, taken from the JUCE sources that scripts/setup.sh unpacks
// (or KEYVANE_JUCE_MODULES, a JUCE modules folder). The fake in fake-page.mjs imitates
// this channel; here the real one shows that the messages are what the program expects.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { homedir } from "node:os";
import path from "node:path";
import vm from "node:vm";
import { configuredBridge, settle, testSiteOrigin } from "./fake-page.mjs";

function juceModulesCandidates() {
  const found = [];
  if (process.env.KEYVANE_JUCE_MODULES) found.push(process.env.KEYVANE_JUCE_MODULES);
  const cache = path.join(process.env.XDG_CACHE_HOME || path.join(homedir(), ".cache"), "keyvane");
  if (existsSync(cache)) {
    for (const d of readdirSync(cache).filter((n) => n.startsWith("juce-")).sort().reverse()) {
      found.push(path.join(cache, d, "share", "juce", "modules"));
    }
  }
  return found;
}

// The script the framework's web view runs first in every document.
function frameworkIntegrationScript() {
  for (const modules of juceModulesCandidates()) {
    const file = path.join(modules, "juce_gui_extra", "misc", "juce_WebBrowserComponent.cpp");
    if (!existsSync(file)) continue;
    const match = /lowLevelIntegrationsScript = R"\(([\s\S]*?)\)";/.exec(readFileSync(file, "utf8"));
    if (match) return match[1];
  }
  return null;
}

const integrationScript = frameworkIntegrationScript();
const skip = integrationScript ? false : "JUCE sources not found (run scripts/setup.sh or set KEYVANE_JUCE_MODULES)";

// A document as the framework's web view prepares it: its postMessage, its integration
// script, the initialisation data scripts it generates, then our script.
function frameworkPage({ platform = "MacIntel" } = {}) {
  const posted = [];
  const element = () => ({
    id: "",
    children: [],
    clickHandlers: [],
    classList: { names: new Set(), add(n) { this.names.add(n); }, contains(n) { return this.names.has(n); } },
    setAttribute(k, v) { this[`attr:${k}`] = v; },
    appendChild(c) { this.children.push(c); return c; },
    addEventListener(type, fn) { if (type === "click") this.clickHandlers.push(fn); },
  });
  const documentElement = element();
  const body = documentElement.appendChild(element());
  const document = {
    documentElement,
    body,
    createElement: () => element(),
    getElementById: (id) => body.children.find((e) => e.id === id) ?? null,
  };
  const events = new EventTarget();
  const global = {
    console,
    document,
    navigator: { platform },
    Event,
    addEventListener: (t, f) => events.addEventListener(t, f),
    dispatchEvent: (e) => events.dispatchEvent(e),
    __JUCE__: { postMessage: (text) => posted.push(text) },
  };
  global.window = global;
  const context = vm.createContext(global);
  const run = (source) => vm.runInContext(source, context);
  run(integrationScript);
  run('window.__JUCE__.initialisationData.hostName = ["Ardour"];');
  run('window.__JUCE__.initialisationData.keyvaneVersion = ["0.3.9"];');
  run(configuredBridge());

  return {
    global,
    document,
    posted,
    // The program's side of an event, as WebBrowserComponent::emitEventIfBrowserIsVisible writes it.
    fromProgram(eventId, payloadJson) {
      const escaped = payloadJson.replaceAll("\\", "\\\\").replaceAll("'", "\\'");
      run(`window.__JUCE__.backend.emitByBackend(${JSON.stringify(eventId)}, '${escaped}');`);
    },
  };
}

test("calls reach the program as the framework's invoke messages and its completions resolve them", { skip }, async () => {
  const page = frameworkPage();
  const host = page.global.KeyvaneHost;
  assert.equal(host.version, "0.3.9");
  assert.equal(host.host, "Ardour");

  const tone = host.selectTone();
  const state = host.saveState({ a: 1 });
  assert.deepEqual(page.posted.map((text) => JSON.parse(text)), [
    { eventId: "__juce__invoke", payload: { name: "kvSelectTone", params: [null], resultId: 900000000 } },
    { eventId: "__juce__invoke", payload: { name: "kvSaveState", params: ['{"a":1}'], resultId: 900000001 } },
  ]);

  // The framework's own page library numbers from 0; its answers are not ours.
  let toneSettled = false;
  tone.then(() => (toneSettled = true));
  page.fromProgram("__juce__complete", '{"promiseId": 0, "result": "library"}');
  await settle();
  assert.equal(toneSettled, false);

  page.fromProgram("__juce__complete", '{"promiseId": 900000001, "result": true}');
  page.fromProgram("__juce__complete", '{"promiseId": 900000000, "result": {"ui": "it\'s", "tone": null}}');
  assert.equal(await state, true);
  assert.deepEqual({ ...(await tone) }, { ui: "it's", tone: null });
});

test("events from the program reach subscribers, and an update shows the banner", { skip }, () => {
  const page = frameworkPage({ platform: "MacIntel" });
  const host = page.global.KeyvaneHost;
  const notes = [];
  const token = host.onNote((n) => notes.push({ ...n }));
  assert.deepEqual([...token], ["kvNote", token[1]]);

  page.fromProgram("kvNote", '{"ch": 1, "note": 60, "vel": 100, "on": true}');
  assert.deepEqual(notes, [{ ch: 1, note: 60, vel: 100, on: true }]);

  page.fromProgram("kvUpdate", '{"latest": "0.4.0", "url": "https://site.test/dl", "mac": "/dl/mac"}');
  const banner = page.document.getElementById("kv-update");
  assert.equal(banner.textContent, "\u2728 Keyvane 0.4.0 is ready \u00b7 click to update");
  banner.clickHandlers.forEach((f) => f());
  assert.deepEqual(JSON.parse(page.posted.at(-1)).payload.params, [`${testSiteOrigin}/dl/mac`]);
});

test("a token from an on… function unsubscribes over the framework's own channel", { skip }, () => {
  const page = frameworkPage();
  const notes = [];
  const token = page.global.KeyvaneHost.onNote((n) => notes.push(n.note));
  page.fromProgram("kvNote", '{"ch": 1, "note": 60, "vel": 100, "on": true}');
  page.global.__JUCE__.backend.removeEventListener(token);
  page.fromProgram("kvNote", '{"ch": 1, "note": 61, "vel": 100, "on": true}');
  assert.deepEqual(notes, [60]);
});

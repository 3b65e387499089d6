// The page bridge script, run in a fake document with a fake framework channel.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  bridgeSource,
  bridgedPage,
  configuredBridge,
  makePage,
  settle,
  siteOriginToken,
  testSiteOrigin,
} from "./fake-page.mjs";

const bannerText = (latest) => `\u2728 Keyvane ${latest} is ready \u00b7 click to update`;
const bannerStyle =
  "position:fixed;right:12px;bottom:12px;z-index:2147483647;padding:10px 14px;border-radius:10px;" +
  "border:1px solid #b9a77f;background:#f6edd8;color:#3a2f1e;font:600 13px system-ui;" +
  "box-shadow:0 2px 0 #b9a77f;cursor:pointer";

const tone = { name: "Grand Piano", id: "gp1", msb: 0, lsb: 68, pc: 0, ch: 1 };
const pattern = {
  lengthBeats: 4,
  freeRun: false,
  events: [{ beat: 0, note: 36, vel: 100, dur: 0.5, ch: 10 }],
};

describe("build-time site origin", () => {
  test("the site origin token is the only value the build writes into the script", () => {
    assert.deepEqual(bridgeSource.match(/@[A-Za-z0-9_]+@/g), [siteOriginToken]);
    assert.match(bridgeSource, /const siteOrigin = "@KEYVANE_SITE_ORIGIN@";/);
  });

  test("the configured script opens downloads on the configured origin", () => {
    const page = makePage({ platform: "MacIntel" });
    page.run(configuredBridge("https://downloads.example"));
    page.emit("kvUpdate", { latest: "0.4.0", mac: "/get/mac" });
    page.document.getElementById("kv-update").click();
    assert.deepEqual(page.invokes.at(-1).params, ["https://downloads.example/get/mac"]);
  });
});

describe("KeyvaneHost object", () => {
  test("has exactly the documented members, in order", () => {
    const page = bridgedPage();
    assert.deepEqual(Object.keys(page.host), [
      "isPlugin", "version", "host",
      "selectTone", "rememberTone", "midiOutputs", "setDirectOutput", "setEcho", "setClock",
      "setDirectLatency", "sendMidi",
      "playGroove", "stopGroove", "saveState", "loadState", "info", "openExternal", "retryOnline",
      "onNote", "onMidi", "onTransport", "onUpdate",
    ]);
    assert.equal(page.host.isPlugin, true);
  });

  const initialisationCases = [
    { data: { keyvaneVersion: ["0.3.9"], hostName: ["Ardour"] }, version: "0.3.9", host: "Ardour" },
    { data: { hostName: ["Unknown"] }, version: "", host: "Unknown" },
    { data: { keyvaneVersion: ["0.3.9"] }, version: "0.3.9", host: "" },
    { data: {}, version: "", host: "" },
    { data: { keyvaneVersion: [], hostName: [] }, version: "", host: "" },
    { data: undefined, version: "", host: "" },
  ];
  for (const { data, version, host } of initialisationCases) {
    test(`version and host read from initialisation data ${JSON.stringify(data)}`, () => {
      const page = bridgedPage({ initialisationData: data });
      assert.equal(page.host.version, version);
      assert.equal(page.host.host, host);
    });
  }
});

describe("native calls", () => {
  test("calls on a fresh page are numbered from 900000000", () => {
    const page = bridgedPage();
    page.host.info();
    page.host.loadState();
    page.host.stopGroove();
    assert.deepEqual(page.invokes.map((c) => c.resultId), [900000000, 900000001, 900000002]);
  });

  test("each promise resolves with its own result when the answers arrive in the opposite order", async () => {
    const page = bridgedPage();
    const first = page.host.midiOutputs();
    const second = page.host.setEcho(true);
    page.complete(900000001, true);
    page.complete(900000000, [{ name: "USB Piano", open: false, suggested: true }]);
    assert.deepEqual(await second, true);
    assert.deepEqual(await first, [{ name: "USB Piano", open: false, suggested: true }]);
  });

  test("results of every JSON kind reach the page unchanged", async () => {
    const results = [true, false, null, 0, "", "text", { ui: "", tone: null }, [1, [2]]];
    const page = bridgedPage();
    const calls = results.map(() => page.host.info());
    results.forEach((r, i) => page.complete(900000000 + i, r));
    assert.deepEqual(await Promise.all(calls), results);
  });

  test("a completion with an id the bridge never issued resolves nothing and removes nothing", async () => {
    const page = bridgedPage();
    let resolved = false;
    const call = page.host.loadState().then((r) => {
      resolved = true;
      return r;
    });
    for (const foreignId of [0, 1, 899999999, 900000001, -900000000, "constructor", "__proto__", null]) {
      page.complete(foreignId, "not yours");
    }
    page.backend.emitByBackend("__juce__complete", "null");
    page.backend.emitByBackend("__juce__complete", "{}");
    await settle();
    assert.equal(resolved, false);

    page.complete(900000000, { ui: "kept", tone: null });
    assert.deepEqual(await call, { ui: "kept", tone: null });
  });

  test("a call whose answer never comes stays pending without disturbing later calls", async () => {
    const page = bridgedPage();
    let firstSettled = false;
    page.host.info().then(() => (firstSettled = true));
    const second = page.host.info();
    page.complete(900000001, "second");
    assert.equal(await second, "second");
    await settle();
    assert.equal(firstSettled, false);
  });

  // Every method, with the params it must send. An undefined argument travels as null.
  const paramCases = [
    ["selectTone", [tone], "kvSelectTone", [tone]],
    ["selectTone", [], "kvSelectTone", [null]],
    ["rememberTone", [tone], "kvRememberTone", [tone]],
    ["rememberTone", [], "kvRememberTone", [null]],
    ["midiOutputs", [], "kvMidiOutputs", []],
    ["midiOutputs", ["ignored"], "kvMidiOutputs", []],
    ["setDirectOutput", [], "kvSetDirectOutput", [""]],
    ["setDirectOutput", [null], "kvSetDirectOutput", [""]],
    ["setDirectOutput", [0], "kvSetDirectOutput", [""]],
    ["setDirectOutput", ["auto"], "kvSetDirectOutput", ["auto"]],
    ["setDirectOutput", ["USB Piano MIDI 1"], "kvSetDirectOutput", ["USB Piano MIDI 1"]],
    ["setEcho", ["x"], "kvSetEcho", [true]],
    ["setEcho", [0], "kvSetEcho", [false]],
    ["setEcho", [""], "kvSetEcho", [false]],
    ["setEcho", [], "kvSetEcho", [false]],
    ["setEcho", [true], "kvSetEcho", [true]],
    ["setEcho", [{}], "kvSetEcho", [true]],
    ["setClock", [true], "kvSetClock", [true]],
    ["setClock", [], "kvSetClock", [false]],
    ["setDirectLatency", [120], "kvSetDirectLatency", [120]],
    ["setDirectLatency", ["35"], "kvSetDirectLatency", [35]],
    ["setDirectLatency", [], "kvSetDirectLatency", [0]],
    ["sendMidi", [[0x90, 60, 100]], "kvSendMidi", [[0x90, 60, 100]]],
    ["sendMidi", [[0xc0, 5]], "kvSendMidi", [[0xc0, 5]]],
    ["sendMidi", [], "kvSendMidi", [null]],
    ["playGroove", [pattern], "kvPlayGroove", [pattern]],
    ["playGroove", [], "kvPlayGroove", [null]],
    ["stopGroove", [], "kvStopGroove", []],
    ["saveState", [{ a: 1 }], "kvSaveState", ['{"a":1}']],
    ["saveState", ["{not json"], "kvSaveState", ["{not json"]],
    ["saveState", [""], "kvSaveState", [""]],
    ["saveState", [[1, "two"]], "kvSaveState", ['[1,"two"]']],
    ["saveState", [42], "kvSaveState", ["42"]],
    ["saveState", [null], "kvSaveState", ["null"]],
    ["saveState", [], "kvSaveState", [null]],
    ["loadState", [], "kvLoadState", []],
    ["info", [], "kvInfo", []],
    ["openExternal", ["https://site.test/help"], "kvOpenExternal", ["https://site.test/help"]],
    ["openExternal", [], "kvOpenExternal", [null]],
    ["retryOnline", [], "kvRetryOnline", []],
  ];
  const show = (a) => (a === tone ? "tone" : a === pattern ? "pattern" : JSON.stringify(a));
  for (const [method, args, name, params] of paramCases) {
    test(`${method}(${args.map(show).join(", ")}) sends ${name} ${JSON.stringify(params)}`, async () => {
      const page = bridgedPage();
      const promise = page.host[method](...args);
      assert.deepEqual(page.invokes, [{ name, params, resultId: 900000000 }]);
      page.complete(900000000, "done");
      assert.equal(await promise, "done");
    });
  }

  test("every call method is covered by the params table", () => {
    const page = bridgedPage();
    const methods = Object.keys(page.host).filter(
      (k) => typeof page.host[k] === "function" && !k.startsWith("on"),
    );
    assert.deepEqual(new Set(paramCases.map(([m]) => m)), new Set(methods));
  });

  test("an argument that JSON cannot carry sends nothing, throws nothing and resolves with null", async () => {
    const page = bridgedPage();
    const cyclic = {};
    cyclic.self = cyclic;
    const calls = [page.host.saveState(cyclic), page.host.sendMidi([144n, 60n, 100n]), page.host.playGroove(cyclic)];
    assert.deepEqual(page.invokes, []);
    assert.deepEqual(await Promise.all(calls), [null, null, null]);

    // The bridge keeps working afterwards.
    const next = page.host.info();
    const id = page.invokes[0].resultId;
    page.complete(id, "ok");
    assert.equal(await next, "ok");
  });
});

describe("event subscriptions", () => {
  const subscriptions = [
    ["onNote", "kvNote", { ch: 1, note: 60, vel: 100, on: true }],
    ["onMidi", "kvMidi", { kind: "pc", via: "program", ch: 3, d1: 5, d2: 0 }],
    ["onTransport", "kvTransport", { bpm: 120.5, playing: true }],
    ["onUpdate", "kvUpdate", { latest: "0.4.0", url: "https://site.test/dl", notes: "n", mac: "", windows: "" }],
  ];
  for (const [method, eventId, payload] of subscriptions) {
    test(`${method} receives ${eventId} payloads unchanged and returns a token that unsubscribes`, () => {
      const page = bridgedPage();
      const received = [];
      const token = page.host[method]((p) => received.push(p));
      assert.equal(token[0], eventId);
      assert.equal(token.length, 2);

      page.emit(eventId, payload);
      page.emit("kvSomethingElse", { other: true });
      assert.deepEqual(received, [payload]);

      page.backend.removeEventListener(token);
      page.emit(eventId, payload);
      assert.equal(received.length, 1);
    });
  }

  test("several subscribers to one event each receive it", () => {
    const page = bridgedPage();
    const a = [];
    const b = [];
    page.host.onNote((p) => a.push(p));
    page.host.onNote((p) => b.push(p));
    page.emit("kvNote", { ch: 2, note: 61, vel: 0, on: false });
    assert.deepEqual(a, [{ ch: 2, note: 61, vel: 0, on: false }]);
    assert.deepEqual(b, a);
  });
});

describe("start-up", () => {
  test("marks the document and announces itself once the host object exists", () => {
    const page = makePage();
    let hostAtReady;
    page.window.addEventListener("keyvane-host-ready", () => (hostAtReady = page.host));
    page.run();

    assert.ok(page.document.documentElement.classList.contains("in-plugin"));
    assert.equal(page.readyEvents.length, 1);
    const ready = page.readyEvents[0];
    assert.equal(ready.type, "keyvane-host-ready");
    assert.equal(ready.bubbles, false);
    assert.equal(ready.cancelable, false);
    assert.equal(ready.constructor, Event);
    assert.ok(hostAtReady && hostAtReady.isPlugin);
  });

  const withoutChannel = [
    ["no window.__JUCE__", { withJuce: false }],
    ["no window.__JUCE__.backend", { withBackend: false }],
  ];
  for (const [what, options] of withoutChannel) {
    test(`does nothing on a page with ${what}`, () => {
      const page = makePage(options);
      page.run();
      assert.equal(page.host, undefined);
      assert.equal(page.document.documentElement.classList.contains("in-plugin"), false);
      assert.equal(page.readyEvents.length, 0);
    });
  }

  test("a second run in the same document changes nothing", async () => {
    const page = bridgedPage();
    const firstHost = page.host;
    page.host.info();

    page.run();

    assert.equal(page.host, firstHost);
    assert.equal(page.readyEvents.length, 1);
    assert.equal(page.backend.listenerCount("__juce__complete"), 1);
    assert.equal(page.backend.listenerCount("kvUpdate"), 1);
    assert.deepEqual(page.document.documentElement.classList.names, ["in-plugin"]);

    // Numbering carries on, and a single answer resolves a single promise.
    const second = page.host.info();
    assert.deepEqual(page.invokes.map((c) => c.resultId), [900000000, 900000001]);
    page.complete(900000001, "once");
    assert.equal(await second, "once");

    page.emit("kvUpdate", { latest: "0.4.0", url: "https://site.test/dl" });
    assert.equal(page.document.elementsWithId("kv-update").length, 1);
  });

  test("a page that defines its own KeyvaneHost first keeps it", () => {
    const page = makePage();
    const own = { mine: true };
    page.window.KeyvaneHost = own;
    page.run();
    assert.equal(page.host, own);
    assert.equal(page.backend.listenerCount("__juce__complete"), 0);
    assert.equal(page.readyEvents.length, 0);
  });

  test("a new document starts again from 900000000", () => {
    const before = bridgedPage();
    before.host.info();
    before.host.info();
    const after = bridgedPage();
    after.host.info();
    assert.equal(after.invokes[0].resultId, 900000000);
  });
});

describe("update banner", () => {
  const record = {
    latest: "0.4.0",
    url: "https://site.test/download",
    notes: "Faster grooves",
    mac: "/download/keyvane-0.4.0.dmg",
    windows: "/download/keyvane-0.4.0.exe",
  };

  test("shows one button with the exact text and style, however many updates arrive", () => {
    const page = bridgedPage();
    page.emit("kvUpdate", record);
    page.emit("kvUpdate", { ...record, latest: "0.5.0" });

    const banners = page.document.elementsWithId("kv-update");
    assert.equal(banners.length, 1);
    const [banner] = banners;
    assert.equal(banner.tagName, "BUTTON");
    assert.equal(banner.textContent, bannerText("0.4.0"));
    assert.equal(banner.textContent, "✨ Keyvane 0.4.0 is ready · click to update");
    assert.equal(banner.getAttribute("style"), bannerStyle);
    assert.equal(page.document.body.children.at(-1), banner);
  });

  test("after a navigation a new update shows a banner again", () => {
    bridgedPage().emit("kvUpdate", record);
    const next = bridgedPage();
    next.emit("kvUpdate", record);
    assert.equal(next.document.elementsWithId("kv-update").length, 1);
  });

  for (const empty of [null, false, 0, ""]) {
    test(`an empty update (${JSON.stringify(empty)}) shows nothing`, () => {
      const page = bridgedPage();
      page.emit("kvUpdate", empty);
      assert.equal(page.document.getElementById("kv-update"), null);
    });
  }

  test("goes on the document element while the page has no body", () => {
    const page = bridgedPage({ withBody: false });
    page.emit("kvUpdate", record);
    assert.equal(page.document.documentElement.children.at(-1).id, "kv-update");
  });

  test("a page element already called kv-update stops the banner", () => {
    const page = bridgedPage();
    const own = page.document.createElement("div");
    own.id = "kv-update";
    page.document.body.appendChild(own);
    page.emit("kvUpdate", record);
    assert.deepEqual(page.document.elementsWithId("kv-update"), [own]);
  });

  test("a page that subscribes to updates receives the record as well", () => {
    const page = bridgedPage();
    const received = [];
    page.host.onUpdate((u) => received.push(u));
    page.emit("kvUpdate", record);
    assert.deepEqual(received, [record]);
    assert.ok(page.document.getElementById("kv-update"));
  });

  const o = testSiteOrigin;
  const clickCases = [
    ["MacIntel", record, `${o}/download/keyvane-0.4.0.dmg`],
    ["macintel", record, `${o}/download/keyvane-0.4.0.dmg`],
    ["MACPPC", record, `${o}/download/keyvane-0.4.0.dmg`],
    ["MacIntel", { ...record, mac: "" }, record.url],
    ["MacIntel", { latest: "0.4.0", url: record.url, windows: "/w.exe" }, record.url],
    ["Win32", record, `${o}/download/keyvane-0.4.0.exe`],
    ["Linux x86_64", record, `${o}/download/keyvane-0.4.0.exe`],
    ["", record, `${o}/download/keyvane-0.4.0.exe`],
    [undefined, record, `${o}/download/keyvane-0.4.0.exe`],
    ["Win32", { ...record, windows: "" }, record.url],
    ["Win32", { latest: "0.4.0", url: record.url, mac: "/m.dmg" }, record.url],
  ];
  for (const [platform, update, opened] of clickCases) {
    test(`a click on platform ${JSON.stringify(platform)} with mac ${JSON.stringify(update.mac)}, windows ${JSON.stringify(update.windows)} opens ${opened}`, () => {
      const page = bridgedPage({ platform });
      page.emit("kvUpdate", update);
      assert.deepEqual(page.invokes, []);
      page.document.getElementById("kv-update").click();
      assert.deepEqual(page.invokes, [{ name: "kvOpenExternal", params: [opened], resultId: 900000000 }]);
    });
  }
});

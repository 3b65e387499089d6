// The reference studio in Debian's chromium, over the preview host (scripts/serve-site.py
// --fake-host: the real bridge over a made-up plug-in that keeps what the page sends), used
// as a keyboard user, a screen-reader user and anyone at the editor's sizes would use it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startSite } from "./harness.mjs";
import { axeAudit, contrastProblems, focusTop, keyboardProblems, layoutProblems, settled, tabStops } from "./page-checks.mjs";

let site;
let plainSite;
let browser;
before(async () => {
  [site, plainSite, browser] = await Promise.all([startSite(), startSite({ fakeHost: false }), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await Promise.all([site?.stop(), plainSite?.stop()]);
});

// The editor's smallest size, its usual size, and a large one; the studio must fit the
// window without scrolling from 1100 x 760 up.
const sizes = [
  { width: 380, height: 420, fit: false, cards: "tones groove monitor output raw state info" },
  { width: 1100, height: 760, fit: true, cards: "tones groove monitor output info raw state" },
  { width: 1600, height: 1000, fit: true, cards: "tones groove monitor output info raw state" },
];

/**
 * Opens the studio and waits until it has shown what the plug-in answered (and, unless
 * `quiet`, the preview's little music: a held chord, a pedal, a program change).
 */
async function openStudio({ width = 1100, height = 760, quiet = false } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  page.errors = errors;
  await page.setViewport({ width, height });
  await page.goto(site.url + (quiet ? "?quiet" : ""));
  await page.waitForFunction(
    (quiet) =>
      document.querySelectorAll("#info-list dt").length === 5 &&
      window.__JUCE__.backend.unanswered === 0 &&
      (quiet || document.querySelectorAll("#monitor-list li").length >= 9),
    {},
    quiet,
  );
  await settled(page);
  return page;
}

async function close(page) {
  assert.deepEqual(page.errors.map(String), [], "no script errors on the page");
  await page.close();
}

/** What the page sent to the plug-in (names and params) while `action` ran and its calls were answered. */
async function sentBy(page, action) {
  const before = await page.evaluate(() => window.__JUCE__.backend.sent.length);
  await action();
  for (;;) {
    await settled(page);
    const state = await page.evaluate(() => [window.__JUCE__.backend.sent.length, window.__JUCE__.backend.unanswered]);
    await page.waitForFunction(() => window.__JUCE__.backend.unanswered === 0);
    await settled(page);
    const again = await page.evaluate(() => window.__JUCE__.backend.sent.length);
    if (state[1] === 0 && again === state[0]) break;
  }
  return page.evaluate((n) => window.__JUCE__.backend.sent.slice(n), before);
}

/** Moves the focus with Tab alone, from the top of the page, to the element `selector` names. */
async function tabTo(page, selector) {
  await focusTop(page);
  for (let i = 0; i < 100; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  assert.fail(`Tab never reaches ${selector}`);
}

/** The worst the studio has to show: a full monitor, a port that failed with a long name, a refused byte. */
async function fillStudio(page) {
  await page.evaluate(() => {
    for (let i = 0; i < 200; i++) window.__JUCE__.backend.deliver("kvMidi", { kind: "cc", ch: 16, d1: 121, d2: 127 });
  });
  await page.select("#output-select", '<img src=x onerror="alert(1)"> Synth & <b>Co</b>');
  await page.$eval("#raw-0", (e) => (e.value = "12"));
  await page.click("#raw-form button");
  await page.waitForFunction(
    () => document.querySelector("#output-message.error") && document.querySelector("#raw-message.error") && document.querySelectorAll("#monitor-list li").length === 200,
  );
  await settled(page);
}

describe("at the editor's sizes", () => {
  for (const { width, height, fit, cards } of sizes) {
    test(`${width} x ${height}: nothing overlaps, is cut off or too faint, and Tab goes through every control as the cards stand`, async () => {
      const page = await openStudio({ width, height });
      await fillStudio(page);
      const stops = await tabStops(page);
      const problems = {
        layout: await layoutProblems(page, { fit }),
        contrast: await contrastProblems(page),
        keyboard: await keyboardProblems(page, stops),
      };
      assert.deepEqual(problems, { layout: [], contrast: [], keyboard: [] });
      const blocks = [...new Set(stops.map((s) => s.block))];
      assert.equal(blocks.map((b) => b.replace("#", "")).join(" "), cards);
      await close(page);
    });
  }
});

describe("with the update banner", () => {
  for (const { width, height, fit } of [sizes[0], sizes[1]]) {
    test(`at ${width} x ${height} it hides nothing for good and never covers the focused control`, async () => {
      const page = await browser.newPage();
      await page.setViewport({ width, height });
      await page.goto(site.url + "?update");
      await page.waitForFunction(() => document.querySelector("#kv-update") && document.querySelectorAll("#monitor-list li").length >= 9);
      await settled(page);
      assert.deepEqual({ layout: await layoutProblems(page, { fit }), keyboard: await keyboardProblems(page) }, { layout: [], keyboard: [] });
      await page.close();
    });
  }
});

describe("when the window is resized", () => {
  test("the Tab order follows the new layout, and the focused control keeps the focus", async () => {
    const page = await openStudio({ width: 1100, height: 760 });
    for (const [width, cards] of [
      [800, "tones groove output monitor raw state info"],
      [380, "tones groove monitor output raw state info"],
      [1100, "tones groove monitor output info raw state"],
    ]) {
      await tabTo(page, "#output-refresh");
      await page.setViewport({ width, height: 760 });
      await page.waitForFunction(() => document.activeElement?.id === "output-refresh");
      await settled(page);
      const stops = await tabStops(page);
      assert.equal([...new Set(stops.map((s) => s.block.replace("#", "")))].join(" "), cards, `at ${width} px`);
      assert.deepEqual(await keyboardProblems(page, stops), [], `at ${width} px`);
    }
    await close(page);
  });
});

describe("the accessibility audit (axe-core)", () => {
  for (const { width, height } of [sizes[0], sizes[1]]) {
    test(`finds nothing on the studio at ${width} x ${height}, with keys lit and the monitor busy`, async () => {
      const page = await openStudio({ width, height });
      assert.deepEqual(await axeAudit(page), { problems: [], notes: [] });
      await close(page);
    });
  }

  test("finds nothing on the notice shown outside the plug-in", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 380, height: 420 });
    await page.goto(plainSite.url);
    assert.deepEqual(await axeAudit(page), { problems: [], notes: [] });
    assert.deepEqual(await layoutProblems(page), []);
    assert.deepEqual(await contrastProblems(page), []);
    await page.close();
  });
});

describe("the keyboard does what the mouse does", () => {
  test("Enter and Space on each button send through KeyvaneHost exactly what a click sends", async () => {
    const page = await openStudio({ quiet: true });
    const buttons = [
      "#tone-list li:nth-child(2) button",
      "#groove-play",
      "#groove-stop",
      "#output-refresh",
      "#raw-form button",
      "#state-save",
      "#state-load",
      "#info-refresh",
    ];
    for (const selector of buttons) {
      const clicked = await sentBy(page, () => page.click(selector));
      assert.ok(clicked.length > 0, `a click on ${selector} sends something`);
      await tabTo(page, selector);
      for (const key of ["Enter", "Space"]) {
        assert.equal(await page.evaluate((s) => document.activeElement.matches(s), selector), true, `${selector} keeps the focus`);
        assert.deepEqual(await sentBy(page, () => page.keyboard.press(key)), clicked, `${key} on ${selector}`);
      }
    }
    // Enter in a byte field sends the message, like the Send button.
    await tabTo(page, "#raw-2");
    assert.deepEqual(await sentBy(page, () => page.keyboard.press("Enter")), [{ name: "kvSendMidi", params: [[144, 60, 100]] }]);
    await close(page);
  });

  test("Space on a switch sends what a click sends, on and off", async () => {
    const page = await openStudio({ quiet: true });
    for (const selector of ["#free-run", "#echo"]) {
      const clicks = [await sentBy(page, () => page.click(selector)), await sentBy(page, () => page.click(selector))];
      await tabTo(page, selector);
      const keys = [await sentBy(page, () => page.keyboard.press("Space")), await sentBy(page, () => page.keyboard.press("Space"))];
      assert.deepEqual(keys, clicks, selector);
      assert.notDeepEqual(clicks[0], clicks[1], `${selector} turns on, then off`);
    }
    await close(page);
  });

  test("the arrow keys on the port list choose a port as picking it with the mouse does", async () => {
    const page = await openStudio({ quiet: true });
    const values = await page.$$eval("#output-select option", (options) => options.map((o) => o.value));
    const start = await page.$eval("#output-select", (s) => s.value);
    const next = values[values.indexOf(start) + 1];
    const picked = await sentBy(page, () => page.select("#output-select", next));
    await sentBy(page, () => page.select("#output-select", start));
    await tabTo(page, "#output-select");
    assert.deepEqual(await sentBy(page, () => page.keyboard.press("ArrowDown")), picked);
    assert.deepEqual(picked[0], { name: "kvSetDirectOutput", params: [next] });
    await close(page);
  });

  test("the groove choices are one Tab stop, and the arrow keys choose as a click does", async () => {
    const page = await openStudio({ quiet: true });
    const state = () =>
      page.$$eval("#groove-list [role=radio]", (radios) => radios.map((r) => `${r.textContent}:${r.getAttribute("aria-checked")}:${r.tabIndex}`).join(" "));
    assert.equal(await state(), "Rock beat:false:-1 Bass line:true:0 Arpeggio:false:-1");
    const clicked = await sentBy(page, () => page.click("#groove-list [role=radio]:nth-child(3)"));
    await sentBy(page, () => page.click("#groove-list [role=radio]:nth-child(2)"));

    await tabTo(page, "#groove-list [role=radio]");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Bass line", "Tab lands on the chosen groove");
    assert.deepEqual(await sentBy(page, () => page.keyboard.press("ArrowRight")), clicked);
    assert.equal(await state(), "Rock beat:false:-1 Bass line:false:-1 Arpeggio:true:0");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Arpeggio");
    await sentBy(page, () => page.keyboard.press("ArrowDown")); // past the last: back to the first
    assert.equal(await state(), "Rock beat:true:0 Bass line:false:-1 Arpeggio:false:-1");
    await sentBy(page, () => page.keyboard.press("ArrowUp"));
    assert.equal(await state(), "Rock beat:false:-1 Bass line:false:-1 Arpeggio:true:0");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "groove-play", "one Tab leaves the group");
    await close(page);
  });

  test("Enter on Clear empties the MIDI-in list as a click does", async () => {
    const page = await openStudio();
    await tabTo(page, "#monitor-clear");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll("#monitor-list li").length === 0 && !document.querySelector("#monitor-empty").hidden);
    await close(page);
  });
});

describe("what a screen reader is told", () => {
  /** The accessibility tree's nodes, flat. */
  async function axNodes(page) {
    const nodes = [];
    const walk = (n) => {
      nodes.push(n);
      for (const c of n.children ?? []) walk(c);
    };
    walk(await page.accessibility.snapshot({ interestingOnly: false }));
    return nodes;
  }
  // Names taken from the cards' titles come in capitals, as the titles are shown.
  const find = (nodes, role, name) =>
    nodes.find((n) => n.role === role && (name instanceof RegExp ? name.test(n.name) : n.name.toLowerCase() === name.toLowerCase()));

  test("tones, grooves, keys, the port list and the monitor have sensible names, roles and states", async () => {
    const page = await openStudio();
    const nodes = await axNodes(page);
    const tone = find(nodes, "button", "Grand Piano 0 / 0 / 0 · ch 1");
    assert.ok(tone, "a tone button is named by all it shows, its tone and then its bytes");
    assert.equal(tone.description, "Bytes: MSB / LSB / PC · channel", "and described by the legend of the bytes");
    assert.equal(tone.pressed, false);
    assert.equal(find(nodes, "button", /^Electric Piano /).pressed, true, "the current tone is pressed");
    assert.ok(find(nodes, "radiogroup", "Groove"));
    assert.deepEqual(
      ["Rock beat", "Bass line", "Arpeggio"].map((name) => find(nodes, "radio", name)?.checked),
      [false, true, false],
    );
    assert.ok(find(nodes, "image", "Keyboard C2 to C7: holding C3, C4, E4, G4"), "the keyboard names the keys held");
    const ports = find(nodes, "combobox", "Direct output port");
    assert.equal(ports?.value, "CASIO USB-MIDI (suggested)");
    assert.ok(find(nodes, "list", "MIDI in"), "the monitor is a list named MIDI in");
    assert.ok(find(nodes, "button", "Clear MIDI in"));
    assert.ok(find(nodes, "checkbox", /Free-run/));
    await close(page);
  });

  test("the monitor announces a short summary politely, not every note", async () => {
    const page = await openStudio({ quiet: true });
    const live = await page.$$eval("#monitor [aria-live], #monitor [role=status], #monitor [role=log], #monitor [role=alert]", (els) =>
      els.map((e) => `${e.id}:${e.getAttribute("role")}:${e.getAttribute("aria-live")}`),
    );
    assert.deepEqual(live, ["monitor-news:status:null"], "one polite status line; the list itself is not live");
    await page.evaluate(() => {
      window.newsChanges = 0;
      new MutationObserver(() => window.newsChanges++).observe(document.querySelector("#monitor-news"), { childList: true, characterData: true, subtree: true });
      for (let n = 60; n < 90; n++) {
        window.__JUCE__.backend.deliver("kvNote", { ch: 1, note: n, vel: 90, on: true });
        window.__JUCE__.backend.deliver("kvMidi", { kind: "note", ch: 1, d1: n, d2: 90 });
      }
    });
    await page.waitForFunction(() => document.querySelector("#monitor-news").textContent !== "", { timeout: 10000 });
    assert.equal(await page.$eval("#monitor-news", (e) => e.textContent), "30 new MIDI messages, last: Note on ch 1 · F6 (89) · vel 90");
    assert.equal(await page.evaluate(() => window.newsChanges), 1, "30 notes, one announcement");
    await close(page);
  });
});

describe("an idle studio costs nothing", () => {
  test("with nothing playing no frame or timer is asked for and the page is not written; while the host plays only a new beat is", async () => {
    const page = await browser.newPage();
    // Count the animation frames and timers the page asks for (the studio draws on timers), from
    // before its own scripts run; the watch below waits on a timer that is not counted.
    await page.evaluateOnNewDocument(() => {
      const request = window.requestAnimationFrame.bind(window);
      const later = window.setTimeout.bind(window);
      window.wakesAsked = 0;
      window.uncountedTimeout = later;
      window.requestAnimationFrame = (fn) => (window.wakesAsked++, request(fn));
      window.setTimeout = (fn, ms, ...rest) => (window.wakesAsked++, later(fn, ms, ...rest));
    });
    await page.setViewport({ width: 1100, height: 760 });
    await page.goto(site.url + "?quiet");
    await page.waitForFunction(() => document.querySelectorAll("#info-list dt").length === 5 && window.__JUCE__.backend.unanswered === 0);
    await page.evaluate(() => window.__JUCE__.backend.deliver("kvTransport", { bpm: 120, playing: false }));
    await settled(page);

    // Counts what the page asks for and writes over `ms` milliseconds of the page's time.
    const watch = (ms) =>
      page.evaluate(
        (ms) =>
          new Promise((done) => {
            let writes = 0;
            const observer = new MutationObserver((records) => (writes += records.length));
            observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
            const asked = window.wakesAsked;
            window.uncountedTimeout(() => {
              observer.disconnect();
              done({ asked: window.wakesAsked - asked, writes });
            }, ms);
          }),
        ms,
      );

    assert.deepEqual(await watch(600), { asked: 0, writes: 0 }, "idle: no frames or timers, no writes");

    await page.evaluate(() => window.__JUCE__.backend.deliver("kvTransport", { bpm: 120, playing: true }));
    const playing = await watch(1100); // a little over two beats at 120 BPM
    assert.ok(playing.asked > 0, "the beat display runs while the host plays");
    assert.ok(playing.writes > 0 && playing.writes <= 12, `only new beats are drawn (${playing.writes} writes in 1.1 s)`);

    await page.evaluate(() => window.__JUCE__.backend.deliver("kvTransport", { bpm: 120, playing: false }));
    await settled(page);
    assert.deepEqual(await watch(600), { asked: 0, writes: 0 }, "stopped again: the loop has ended");
    await page.close();
  });
});

// The built-in offline page (resources/offline.html) in Debian's chromium, served by the
// preview host at /offline with the real bridge in front of it, as the editor shows it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launchBrowser, root, startSite } from "./harness.mjs";
import { axeAudit, contrastProblems, focusTop, keyboardProblems, layoutProblems, settled } from "./page-checks.mjs";

let site;
let browser;
before(async () => {
  [site, browser] = await Promise.all([startSite(), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await site?.stop();
});

async function openOffline(width = 1100, height = 760) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.errors = errors;
  await page.setViewport({ width, height });
  await page.goto(site.url + "offline");
  await page.waitForFunction(() => document.documentElement.classList.contains("in-plugin"));
  return page;
}

const sent = (page) => page.evaluate(() => window.__JUCE__.backend.sent.splice(0));

describe("the offline page", () => {
  test("says what it always said, in a main landmark, with its Try again button", async () => {
    const page = await openOffline();
    const shown = await page.evaluate(() => ({
      title: document.title,
      main: document.querySelectorAll("main").length,
      text: document.querySelector("main").innerText.split("\n").filter(Boolean),
    }));
    assert.deepEqual(shown, {
      title: "Keyvane",
      main: 1,
      text: [
        "KEYVANE",
        "You're offline right now.",
        "Your Kitfolio, Kitscout and your grooves come back as soon as the internet does. Your keyboard and your DAW keep working normally.",
        "\u{1F504} Try again",
      ],
    });
    assert.deepEqual(await axeAudit(page), { problems: [], notes: [] });
    assert.deepEqual(await contrastProblems(page), []);
    await page.close();
  });

  for (const [width, height] of [[380, 420], [1100, 760], [1600, 1000]]) {
    test(`at ${width} x ${height} it fits the window, and Tab reaches Try again with a visible ring`, async () => {
      const page = await openOffline(width, height);
      assert.deepEqual(await layoutProblems(page, { fit: true }), []);
      assert.deepEqual(await keyboardProblems(page), []);
      await page.close();
    });
  }

  test("Enter and Space on Try again call retryOnline once, as a click does", async () => {
    const page = await openOffline();
    await page.click("button");
    await settled(page);
    const clicked = await sent(page);
    assert.deepEqual(clicked, [{ name: "kvRetryOnline", params: [] }]);
    for (const key of ["Enter", "Space"]) {
      await focusTop(page);
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "\u{1F504} Try again");
      await page.keyboard.press(key);
      await settled(page);
      assert.deepEqual(await sent(page), clicked, key);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("without KeyvaneHost, Try again does nothing and raises no error", async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.setContent(readFileSync(root + "resources/offline.html", "utf8"));
    await page.click("button");
    await settled(page);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

#!/usr/bin/env node
// Pictures of the studio (over the preview host), of the notice it shows outside the
// plug-in and of the built-in offline page, in chromium at the editor's smallest size,
// its usual size and a large one: what the window shows at each.
//   node tests/browser/screenshots.mjs [out-dir]     (default build/site-screenshots)
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { launchBrowser, root, startSite } from "./harness.mjs";
import { settled } from "./page-checks.mjs";

const out = resolve(process.argv[2] ?? root + "build/site-screenshots");
mkdirSync(out, { recursive: true });
const [site, plain, browser] = await Promise.all([startSite(), startSite({ fakeHost: false }), launchBrowser()]);
try {
  const page = await browser.newPage();
  const shots = [
    ["studio", site.url, () => document.querySelectorAll("#monitor-list li").length >= 9 && window.__JUCE__.backend.unanswered === 0],
    ["studio-no-host", plain.url, () => true],
    ["offline", site.url + "offline", () => document.documentElement.classList.contains("in-plugin")],
  ];
  for (const [width, height] of [[380, 420], [1100, 760], [1600, 1000]]) {
    await page.setViewport({ width, height });
    for (const [name, url, ready] of shots) {
      await page.goto(url);
      await page.waitForFunction(ready);
      await settled(page);
      const file = `${out}/${name}-${width}x${height}.png`;
      await page.screenshot({ path: file });
      console.log(file);
    }
  }
} finally {
  await browser.close();
  await Promise.all([site.stop(), plain.stop()]);
}

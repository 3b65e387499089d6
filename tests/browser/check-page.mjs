#!/usr/bin/env node
// Runs the browser checks of the studio on any page: keyboard reach, Tab order and focus
// ring, the axe-core audit, layout at each window size and contrast. For page developers:
//
//   scripts/serve-site.py --fake-host --dir my-page/ &      # prints its address
//   node tests/browser/check-page.mjs http://127.0.0.1:PORT/ [options]
//
// Options:
//   --size WxH      a window size to check at (repeatable; default 380x420, 1100x760, 1600x1000)
//   --fit WxH       a size at which the whole page must show without scrolling (repeatable)
//   --wait EXPR     a JavaScript expression to wait for before checking (the page is ready)
//   --screenshots DIR   also save a picture of the page at each size into DIR
//
// Prints the problems found at each size and exits with 1 when there are any (the audit's
// moderate and minor findings are printed as notes and do not fail).

import { mkdirSync } from "node:fs";
import { parseArgs } from "node:util";
import { launchBrowser } from "./harness.mjs";
import { axeAudit, contrastProblems, keyboardProblems, layoutProblems, settled } from "./page-checks.mjs";

const usage = "usage: node tests/browser/check-page.mjs <url> [--size WxH]... [--fit WxH]... [--wait EXPR] [--screenshots DIR]";

function parseSize(text) {
  const m = /^(\d+)x(\d+)$/.exec(text);
  if (!m) throw new Error(`not a size (WxH, such as 1100x760): ${text}`);
  return { width: Number(m[1]), height: Number(m[2]), name: text };
}

let options;
try {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      size: { type: "string", multiple: true },
      fit: { type: "string", multiple: true },
      wait: { type: "string" },
      screenshots: { type: "string" },
      help: { type: "boolean", short: "h" },
    },
  });
  if (values.help) {
    console.log(usage);
    process.exit(0);
  }
  if (positionals.length !== 1) throw new Error("give one address");
  const url = new URL(positionals[0]);
  if (!/^https?:$/.test(url.protocol)) throw new Error(`not an http(s) address: ${url}`);
  const fit = (values.fit ?? []).map(parseSize);
  const sizes = (values.size ?? ["380x420", "1100x760", "1600x1000"]).map(parseSize);
  for (const f of fit) if (!sizes.some((s) => s.name === f.name)) sizes.push(f);
  options = { url: url.href, sizes, fit: new Set(fit.map((f) => f.name)), wait: values.wait, screenshots: values.screenshots };
} catch (e) {
  console.error(`check-page: ${e.message}\n${usage}`);
  process.exit(2);
}

const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.newPage();
  page.on("pageerror", (e) => {
    failed = true;
    console.log(`  script error on the page: ${e.message}`);
  });
  if (options.screenshots) mkdirSync(options.screenshots, { recursive: true });
  for (const size of options.sizes) {
    await page.setViewport({ width: size.width, height: size.height });
    await page.goto(options.url, { waitUntil: "load" });
    if (options.wait) await page.waitForFunction(options.wait, { timeout: 15000 });
    await settled(page);
    const fit = options.fit.has(size.name);
    const axe = await axeAudit(page);
    const found = {
      layout: await layoutProblems(page, { fit }),
      contrast: await contrastProblems(page),
      audit: axe.problems,
      keyboard: await keyboardProblems(page),
    };
    const count = Object.values(found).reduce((n, list) => n + list.length, 0);
    console.log(`${size.name}${fit ? " (must fit)" : ""}: ${count === 0 ? "no problems" : `${count} problem${count === 1 ? "" : "s"}`}`);
    for (const [kind, list] of Object.entries(found)) for (const p of list) console.log(`  ${kind}: ${p}`);
    for (const note of axe.notes) console.log(`  note: ${note}`);
    if (count > 0) failed = true;
    if (options.screenshots) await page.screenshot({ path: `${options.screenshots}/page-${size.name}.png` });
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);

// Checks of a page in a real browser, as a keyboard user, a screen-reader user and anyone at
// a given window size would meet it. Each check takes a puppeteer page that shows the page
// to check and returns a list of problems in words (empty when all is well), so that the
// tests can assert on them and scripts can print them. Nothing here knows the studio: page
// developers run the same checks on their own pages (tests/browser/check-page.mjs).

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// ---------------------------------------------------------------------------------------
// Helpers that run inside the page. They are installed once per document as
// window.__pageChecks (none of the page's own code sees or needs them).

function installPageHelpers() {
  if (window.__pageChecks) return;

  const parse = (css) => {
    const m = css.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, below) => {
    const a = top.a + below.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (x, y) => (x * top.a + y * below.a * (1 - top.a)) / a;
    return { r: mix(top.r, below.r), g: mix(top.g, below.g), b: mix(top.b, below.b), a };
  };
  const luminance = ({ r, g, b }) => {
    const c = [r, g, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const contrast = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = ({ r, g, b }) => "#" + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

  // The colour painted behind an element: its ancestors' backgrounds, nearest on top, over white.
  const backgroundOf = (el, includeSelf = true) => {
    const layers = [];
    for (let e = includeSelf ? el : el.parentElement; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) {
        layers.push(c);
        if (c.a >= 1) break;
      }
    }
    return layers.reduceRight((below, top) => over(top, below), { r: 255, g: 255, b: 255, a: 1 });
  };

  // Shown on the screen: rendered, not hidden, not clipped away to a pixel (the usual way
  // of keeping text for screen readers only).
  const visible = (el) => {
    if (!el.checkVisibility({ visibilityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if ((s.clip && s.clip !== "auto") || (s.clipPath && s.clipPath !== "none")) return false;
    }
    return true;
  };

  // A short way to name an element in a message: #id, or the path from the nearest id.
  const describe = (el) => {
    if (el.id) return `#${el.id}`;
    const parts = [];
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      if (e.id) {
        parts.unshift(`#${e.id}`);
        break;
      }
      const same = e.parentElement ? [...e.parentElement.children].filter((c) => c.tagName === e.tagName) : [];
      parts.unshift(e.tagName.toLowerCase() + (same.length > 1 ? `:nth-of-type(${same.indexOf(e) + 1})` : ""));
    }
    const text = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 30);
    return parts.join(" > ") + (text ? ` ("${text}")` : "");
  };

  // Controls by nature (what they are or the role they take), and anything made focusable.
  const controlsByNature =
    'a[href], button, input:not([type="hidden"]), select, textarea, summary, [contenteditable=""], [contenteditable="true"],' +
    ' [role="button"], [role="link"], [role="checkbox"], [role="radio"], [role="switch"], [role="tab"],' +
    ' [role="slider"], [role="menuitem"], [role="option"], [role="spinbutton"], [role="combobox"]';
  const interactive = `${controlsByNature}, [tabindex]`;

  const blockSelector = 'section, header, footer, nav, aside, article, main, [role="region"], [role="dialog"]';

  // The colour of an outline that shows focus, and what it stands on.
  const focusRing = (el) => {
    const s = getComputedStyle(el);
    const width = parseFloat(s.outlineWidth) || 0;
    if (s.outlineStyle === "none" || width === 0) return { shown: false, text: "no outline" };
    const ring = parse(s.outlineColor);
    const offset = parseFloat(s.outlineOffset) || 0;
    const outer = backgroundOf(el, false);
    const sides = [outer];
    if (offset <= 0) sides.push(backgroundOf(el, true)); // the ring touches the element itself
    const ratio = Math.min(...sides.map((side) => contrast(over(ring, side), side)));
    return { shown: true, width, ratio, text: `${width}px ${s.outlineStyle} ${hex(ring)}, ${ratio.toFixed(2)}:1 against ${sides.map(hex).join(" and ")}` };
  };

  const pageRect = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top + scrollY, left: r.left + scrollX, bottom: r.bottom + scrollY, right: r.right + scrollX, width: r.width, height: r.height };
  };

  window.__pageChecks = {
    contrast,
    hex,
    parse,
    over,
    backgroundOf,
    visible,
    describe,

    // What has the focus now, where it is, and whether the user can see it.
    focused() {
      const el = document.activeElement;
      if (!el || el === document.body || el === document.documentElement) return null;
      const r = el.getBoundingClientRect();
      const cx = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
      const cy = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
      const top = document.elementFromPoint(cx, cy);
      const block = el.closest(blockSelector);
      return {
        name: describe(el),
        radio: el.getAttribute("role") === "radio" || (el.tagName === "INPUT" && el.type === "radio"),
        group: el.closest('[role="radiogroup"]') ? describe(el.closest('[role="radiogroup"]')) : null,
        rect: pageRect(el),
        // A control outside any section stands for itself.
        block: block ? describe(block) : describe(el),
        blockRect: pageRect(block ?? el),
        inView: r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth,
        covered: top !== null && top !== el && !el.contains(top) && !top.contains(el) ? describe(top) : null,
        ring: focusRing(el),
      };
    },

    // Every control a user could operate, as the page stands. A control taken out of the Tab
    // order (tabindex="-1") still counts: only an element that is focusable for the page's
    // own use and nothing else (a plain element with tabindex="-1") does not. Radios and
    // tabs report their group, which needs one Tab stop in all.
    controls() {
      const grouped = '[role="radio"], input[type="radio"], [role="tab"]';
      return [...document.querySelectorAll(interactive)]
        .filter((el) => visible(el) && !el.disabled && !el.closest("[inert]"))
        .filter((el) => el.tabIndex >= 0 || el.matches(controlsByNature))
        .map((el) => {
          const group = el.matches(grouped) ? el.closest('[role="radiogroup"], [role="tablist"]') : null;
          return { name: describe(el), group: group ? describe(group) : null };
        });
    },

    // Boxes that scroll: a keyboard user must be able to reach them (or something inside).
    scrollBoxes() {
      return [...document.querySelectorAll("body *")]
        .filter((el) => {
          const s = getComputedStyle(el);
          return /(auto|scroll)/.test(s.overflowY + s.overflowX) && (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1) && visible(el);
        })
        .map((el) => ({ name: describe(el), reachable: el.tabIndex >= 0 || [...el.querySelectorAll(interactive)].some((c) => c.tabIndex >= 0) }));
    },
  };
}

async function helpers(page) {
  await page.evaluate(installPageHelpers);
}

// ---------------------------------------------------------------------------------------
// Keyboard

/**
 * Puts the keyboard's starting point at the top of the page, as if the page had just
 * loaded: the next Tab goes to the first control. (Blurring is not enough: the browser
 * starts again from the element that had the focus.)
 */
export async function focusTop(page) {
  await page.evaluate(() => {
    const start = document.createElement("span");
    start.tabIndex = -1;
    document.body.prepend(start);
    start.focus({ preventScroll: true });
    start.addEventListener("blur", () => start.remove(), { once: true });
    window.scrollTo(0, 0);
  });
}

/**
 * Walks the page with the Tab key from the top until the focus leaves the page or comes
 * back to the first stop, and returns each stop as seen by window.__pageChecks.focused().
 */
export async function tabStops(page, { limit = 300 } = {}) {
  await helpers(page);
  await focusTop(page);
  const stops = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => window.__pageChecks.focused());
    if (!stop || (stops.length > 0 && stop.name === stops[0].name)) break;
    stops.push(stop);
  }
  return stops;
}

/**
 * Problems with the keyboard: controls Tab never reaches, radio groups with more than one
 * Tab stop, scroll boxes nobody can scroll by keyboard, a focus the user cannot see (no
 * outline, an outline under 3:1 against what it stands on, or the focused control out of
 * view or under something else), and a Tab order that does not follow the layout.
 * @param {import("puppeteer-core").Page} page
 * @param {Awaited<ReturnType<typeof tabStops>>} [stops] a walk already made
 */
export async function keyboardProblems(page, stops) {
  stops ??= await tabStops(page);
  await helpers(page);
  const problems = [];
  const reached = new Set(stops.map((s) => s.name));

  const controls = await page.evaluate(() => window.__pageChecks.controls());
  const groups = new Map();
  for (const c of controls) {
    if (c.group) groups.set(c.group, (groups.get(c.group) ?? []).concat(c.name));
    else if (!reached.has(c.name)) problems.push(`${c.name} cannot be reached with the Tab key`);
  }
  for (const [group, radios] of groups) {
    const inGroup = radios.filter((r) => reached.has(r));
    if (inGroup.length !== 1) problems.push(`radio group ${group} has ${inGroup.length} Tab stops (${inGroup.join(", ") || "none"}); it should have one`);
  }
  for (const box of await page.evaluate(() => window.__pageChecks.scrollBoxes())) {
    if (!box.reachable) problems.push(`${box.name} scrolls but the keyboard cannot reach it`);
  }

  for (const s of stops) {
    if (!s.ring.shown) problems.push(`${s.name}: no visible focus (${s.ring.text})`);
    else if (s.ring.ratio < 3) problems.push(`${s.name}: focus ring too faint: ${s.ring.text} (needs 3:1)`);
    if (!s.inView) problems.push(`${s.name}: focused but out of view`);
    if (s.covered) problems.push(`${s.name}: focused but covered by ${s.covered}`);
  }
  problems.push(...tabOrderProblems(stops));
  return problems;
}

/**
 * The Tab order follows the layout when it goes through the page's blocks (sections,
 * header, main...) in reading order, top to bottom and left to right, finishing each block
 * before the next, and through each block's controls row by row, left to right.
 * @param {Awaited<ReturnType<typeof tabStops>>} stops
 */
export function tabOrderProblems(stops) {
  const problems = [];
  const tolerance = 4;
  const blocks = [];
  for (const s of stops) {
    if (blocks.at(-1)?.name !== s.block) blocks.push({ name: s.block, ...s.blockRect });
  }
  const seen = new Set();
  for (const b of blocks) {
    if (seen.has(b.name)) problems.push(`Tab comes back to ${b.name} after leaving it`);
    seen.add(b.name);
  }
  for (let i = 1; i < blocks.length; i++) {
    const [a, b] = [blocks[i - 1], blocks[i]];
    const before = Math.abs(a.top - b.top) > tolerance ? b.top < a.top : b.left < a.left;
    if (before) problems.push(`Tab goes from ${a.name} to ${b.name}, which stands above or to the left of it`);
  }
  for (let i = 1; i < stops.length; i++) {
    const [a, b] = [stops[i - 1], stops[i]];
    if (a.block !== b.block) continue;
    const sameRow = b.rect.top < a.rect.bottom - tolerance && b.rect.bottom > a.rect.top + tolerance;
    const laterRow = b.rect.top >= a.rect.bottom - tolerance;
    if (!(laterRow || (sameRow && b.rect.left >= a.rect.left - tolerance))) {
      problems.push(`Tab goes from ${a.name} back up or left to ${b.name}`);
    }
  }
  return problems;
}

// ---------------------------------------------------------------------------------------
// Layout

/**
 * At the page's current window size: sideways scrolling, a page taller than the window
 * (when `fit` is set: everything should show without scrolling), text or controls that
 * stick out of the window or out of a box that clips them, text cut short with an
 * ellipsis, and text or controls lying on top of one another. What scrolls under a fixed
 * bar is not counted on a page that scrolls (the user moves it clear, and a focused
 * control must not be left under it: keyboardProblems checks that).
 * @param {import("puppeteer-core").Page} page
 * @param {{fit?: boolean}} [options]
 */
export async function layoutProblems(page, { fit = false } = {}) {
  await helpers(page);
  return page.evaluate((fit) => {
    const { visible, describe } = window.__pageChecks;
    const problems = [];
    const doc = document.scrollingElement ?? document.documentElement;
    if (doc.scrollWidth > innerWidth) problems.push(`the page scrolls sideways: ${doc.scrollWidth}px wide in a ${innerWidth}px window`);
    if (fit && doc.scrollHeight > innerHeight) {
      problems.push(`the page is ${doc.scrollHeight - innerHeight}px taller than the ${innerWidth}x${innerHeight} window: the bottom is cut off`);
    }

    const hasText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
    const controls = 'button, input:not([type="hidden"]), select, textarea, a[href], [role="button"], [role="radio"], [role="checkbox"]';
    const things = [...document.querySelectorAll("body *")].filter((el) => (el.matches(controls) || hasText(el)) && visible(el));

    // The part of the page a thing can show in: the window, narrowed by every ancestor
    // that clips. Scroll boxes clip too, but what they hide can be scrolled to.
    const shownIn = (el) => {
      let area = { left: 0, top: -Infinity, right: innerWidth, bottom: Infinity };
      let scrolled = false;
      let clipper = null;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const r = a.getBoundingClientRect();
        if (/(auto|scroll)/.test(s.overflowX + s.overflowY)) scrolled = true;
        clipper ??= a;
        area = { left: Math.max(area.left, r.left), top: Math.max(area.top, r.top), right: Math.min(area.right, r.right), bottom: Math.min(area.bottom, r.bottom) };
      }
      return { area, scrolled, clipper };
    };

    const boxes = [];
    for (const el of things) {
      const r = el.getBoundingClientRect();
      const { area, scrolled, clipper } = shownIn(el);
      const out = r.left < area.left - 1 || r.right > area.right + 1 || r.top < area.top - 1 || r.bottom > area.bottom + 1;
      const hidden = r.right <= area.left || r.left >= area.right || r.bottom <= area.top || r.top >= area.bottom;
      if (out && !scrolled) {
        const span = (a, b) => `${Math.round(a)}..${Math.round(b)}`;
        const shown = clipper
          ? `${describe(clipper)} shows ${span(area.left, area.right)} x ${span(area.top, area.bottom)}`
          : `the window shows ${span(0, innerWidth)} across`;
        problems.push(`${describe(el)} is cut off: it reaches ${span(r.left, r.right)} x ${span(r.top, r.bottom)}, ${shown}`);
      }
      const s = getComputedStyle(el);
      if (s.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + 1) problems.push(`${describe(el)}: its text is cut short ("…")`);
      if (!hidden) boxes.push({ el, r });
    }
    const scrolls = doc.scrollHeight > innerHeight;
    const fixed = (el) => {
      for (let e = el; e; e = e.parentElement) if (/^(fixed|sticky)$/.test(getComputedStyle(e).position)) return true;
      return false;
    };
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, b] = [boxes[i], boxes[j]];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (scrolls && fixed(a.el) !== fixed(b.el)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 1 && h > 1) problems.push(`${describe(a.el)} and ${describe(b.el)} overlap (${Math.round(w)}x${Math.round(h)}px)`);
      }
    }
    return problems;
  }, fit);
}

// ---------------------------------------------------------------------------------------
// Contrast

/**
 * WCAG AA contrast that the audit cannot judge everywhere: every visible text against what
 * it stands on (4.5:1, or 3:1 for large text), and the edges of fields (text inputs,
 * choosers) against their surroundings (3:1). Disabled controls are exempt.
 */
export async function contrastProblems(page) {
  await helpers(page);
  return page.evaluate(() => {
    const { visible, describe, parse, over, backgroundOf, contrast, hex } = window.__pageChecks;
    const problems = [];
    const hasText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
    for (const el of document.querySelectorAll("body *")) {
      if (!hasText(el) || !visible(el) || el.closest(":disabled, [aria-disabled='true']")) continue;
      const s = getComputedStyle(el);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      const back = backgroundOf(el);
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      const fg = parse(s.color);
      const ratio = contrast(over({ ...fg, a: fg.a * opacity }, back), back);
      const needed = large ? 3 : 4.5;
      if (ratio < needed) problems.push(`${describe(el)}: text ${hex(fg)} on ${hex(back)} has ${ratio.toFixed(2)}:1 (needs ${needed}:1)`);
    }
    const fields = 'input:not([type="checkbox"]):not([type="radio"]):not([type="hidden"]), select, textarea';
    for (const el of document.querySelectorAll(fields)) {
      if (!visible(el) || el.disabled) continue;
      const s = getComputedStyle(el);
      const around = backgroundOf(el, false);
      const inside = backgroundOf(el);
      const edge = parseFloat(s.borderTopWidth) > 0 ? contrast(over(parse(s.borderTopColor), around), around) : 1;
      const fill = contrast(inside, around);
      if (Math.max(edge, fill) < 3) {
        problems.push(`${describe(el)}: the field's edge ${hex(parse(s.borderTopColor))} on ${hex(around)} has ${edge.toFixed(2)}:1 (needs 3:1)`);
      }
    }
    return problems;
  });
}

// ---------------------------------------------------------------------------------------
// Automated audit

// Off by default in axe-core: a control's accessible name must contain its visible text
// (WCAG 2.5.3, Label in Name), so that a speech-input user who says what they see reaches it.
export const experimentalRules = ["label-content-name-mismatch"];

/**
 * axe-core's audit (WCAG 2.x A and AA rules and its best practices, and the rules axe marks
 * experimental that we hold pages to). Returns the serious and critical violations as problems,
 * and the rest as notes.
 */
export async function axeAudit(page) {
  const hasAxe = await page.evaluate(() => typeof window.axe !== "undefined");
  if (!hasAxe) await page.evaluate(axeSource);
  const result = await page.evaluate(
    (rules) =>
      window.axe.run(document, {
        runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] },
        rules: Object.fromEntries(rules.map((id) => [id, { enabled: true }])),
        resultTypes: ["violations"],
      }),
    experimentalRules,
  );
  const lines = (v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 5).join(", ")}`;
  return {
    problems: result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map(lines),
    notes: result.violations.filter((v) => v.impact !== "serious" && v.impact !== "critical").map(lines),
  };
}

// ---------------------------------------------------------------------------------------
// Waiting

/** Waits until the page has run its pending work: two animation frames and a macrotask. */
export async function settled(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));
}

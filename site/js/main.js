// @ts-check
// The studio page: draws the session's state and passes the user's actions to it. All
// text that comes from the plug-in is set with textContent, never parsed as HTML.

import { BeatDisplay, frameBatch, setText } from "./drawing.js";
import { formatBpm, grooveStatus, grooves } from "./grooves.js";
import { keyboardLayout } from "./keyboard.js";
import { noteName } from "./midi-format.js";
import { MonitorAnnouncer, monitorChanges } from "./monitor.js";
import { readingOrder } from "./reading-order.js";
import { StudioSession } from "./session.js";
import { currentToneLabel, toneBytesLabel, tones } from "./tones.js";

const LOW_NOTE = 36; // C2
const HIGH_NOTE = 96; // C7
const MONITOR_GAP_MS = 200; // the monitor's drawings while events keep coming: five a second
// After the gap, the monitor waits this long for the next event's frame before asking for its own:
// a little more than the plug-in's event period (30 a second).
const MONITOR_SLACK_MS = 40;

/**
 * The studio's frame source: the task after the current one, not an animation frame. The web
 * view paints what changed either way; but each animation frame asked for keeps the web view's
 * display-refresh monitor ticking, sixty times a second, for a while after it (about 140 of the
 * web view's wake-ups a second with a groove and notes coming in; see benchmarks/editor).
 * @param {(time: number) => void} fn
 */
const nextTask = (fn) => setTimeout(() => fn(performance.now()), 0);

/**
 * @template {HTMLElement} T
 * @param {string} id
 * @param {new () => T} type
 * @returns {T}
 */
function byId(id, type) {
  const e = document.getElementById(id);
  if (!(e instanceof type)) throw new Error(`studio page: #${id} is missing`);
  return e;
}

/**
 * @param {string} tag
 * @param {string} [className]
 * @param {string} [text]
 */
function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** @param {HTMLElement} e @param {{ok: boolean, text: string} | null} m */
function showMessage(e, m) {
  e.textContent = m ? m.text : "";
  e.classList.toggle("error", Boolean(m && !m.ok));
}

/**
 * The button stays usable while its call runs: an answer can be held back (the plug-in
 * answers only while its window shows), and the call itself is cheap to repeat.
 * @param {HTMLButtonElement} button @param {() => Promise<unknown>} action
 */
function onClick(button, action) {
  button.addEventListener("click", () => void action());
}

/** @param {import("../../sdk/keyvane-host").KeyvaneHost} host */
function startStudio(host) {
  const session = new StudioSession(host);
  byId("status-text", HTMLElement).textContent = host.version ? `Connected · ${host.version}` : "Connected";
  byId("status", HTMLElement).classList.add("connected");

  // Tones
  const toneList = byId("tone-list", HTMLUListElement);
  /** @type {Map<string, HTMLButtonElement>} */
  const toneButtons = new Map();
  for (const tone of tones) {
    const button = /** @type {HTMLButtonElement} */ (el("button", "tone"));
    button.type = "button";
    const name = el("span", "tone-name", tone.name);
    const bytes = el("span", "tone-bytes", toneBytesLabel(tone));
    // Named by all it shows, the name, a space and the bytes, so that saying what one sees
    // (speech input) finds it; the card's legend says what the bytes are.
    button.setAttribute("aria-describedby", "tone-legend");
    button.append(name, " ", bytes);
    onClick(button, () => session.selectTone(tone));
    toneButtons.set(tone.id, button);
    const item = el("li");
    item.append(button);
    toneList.append(item);
  }
  const drawTone = () => {
    setText(byId("current-tone", HTMLElement), currentToneLabel(session.currentTone));
    const id = session.currentTone && session.currentTone.id;
    for (const [toneId, button] of toneButtons) button.setAttribute("aria-pressed", String(toneId === id));
  };

  // Groove
  const grooveList = byId("groove-list", HTMLElement);
  /** @type {Map<string, HTMLButtonElement>} */
  const grooveButtons = new Map();
  for (const groove of grooves) {
    const button = /** @type {HTMLButtonElement} */ (el("button", "", groove.name));
    button.type = "button";
    button.setAttribute("role", "radio");
    onClick(button, () => session.chooseGroove(groove.id));
    grooveButtons.set(groove.id, button);
    grooveList.append(button);
  }
  // A radio group is one Tab stop (the chosen groove); the arrow keys choose the next or
  // previous groove, as a click on it would.
  grooveList.addEventListener("keydown", (event) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    const buttons = [...grooveButtons.values()];
    const at = buttons.indexOf(/** @type {HTMLButtonElement} */ (event.target));
    if (step === undefined || at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const next = buttons[(at + step + buttons.length) % buttons.length];
    next.focus();
    next.click();
  });
  const freeRun = byId("free-run", HTMLInputElement);
  freeRun.addEventListener("change", () => void session.setFreeRun(freeRun.checked));
  onClick(byId("groove-play", HTMLButtonElement), () => session.playGroove());
  onClick(byId("groove-stop", HTMLButtonElement), () => session.stopGroove());
  const drawGroove = () => {
    for (const [id, button] of grooveButtons) {
      button.setAttribute("aria-checked", String(id === session.groove.id));
      button.tabIndex = id === session.groove.id ? 0 : -1;
    }
    setText(byId("groove-desc", HTMLElement), session.groove.description);
    freeRun.checked = session.settings.freeRun;
    byId("groove-play", HTMLButtonElement).classList.toggle("active", session.grooveOn);
    setText(byId("groove-status", HTMLElement), grooveStatus({
      grooveOn: session.grooveOn,
      freeRun: session.settings.freeRun,
      hostPlaying: session.hostPlaying,
      bpm: session.bpm,
    }));
    setText(byId("tempo", HTMLElement), `${formatBpm(session.bpm)} BPM${session.hostPlaying ? " · host playing" : ""}`);
    beatDisplay.update();
  };

  // Beat display: frames only while the clock runs, and a drawing only when the beat changes.
  const beatDots = [...document.querySelectorAll(".beats .beat")];
  const beatPos = byId("beat-pos", HTMLElement);
  const beatDisplay = new BeatDisplay(session.clock, {
    now: () => performance.now(),
    requestFrame: nextTask,
    show: ({ running, beat, text }) => {
      beatDots.forEach((d, i) => d.classList.toggle("on", running && i === beat - 1));
      beatPos.textContent = text;
    },
  });

  // Keyboard strip
  const keyboard = byId("keyboard", HTMLElement);
  /** @type {Map<number, HTMLElement>} */
  const keyElements = new Map();
  for (const key of keyboardLayout(LOW_NOTE, HIGH_NOTE)) {
    const k = el("span", key.black ? "key black" : "key white");
    k.style.left = `${key.left}%`;
    k.style.width = `${key.width}%`;
    k.dataset.note = String(key.note);
    if (!key.black && key.note % 12 === 0) k.append(el("span", "label", `C${key.note / 12 - 1}`));
    keyElements.set(key.note, k);
    keyboard.append(k);
  }
  // A key is drawn only when its light changes (a repeated note-on, or a note-off for a key
  // another channel still holds, changes nothing). The strip is one picture for a screen
  // reader, named with the keys held.
  /** @type {Set<number>} */
  const litKeys = new Set();
  const nameKeyboard = () => {
    const held = [...litKeys].sort((a, b) => a - b).map(noteName);
    const label = `Keyboard ${noteName(LOW_NOTE)} to ${noteName(HIGH_NOTE)}: ${held.length ? `holding ${held.join(", ")}` : "no keys held"}`;
    if (keyboard.getAttribute("aria-label") !== label) keyboard.setAttribute("aria-label", label);
  };
  /** @param {number} note */
  const drawKey = (note) => {
    const lit = session.lights.isLit(note);
    if (lit === litKeys.has(note)) return;
    if (lit) litKeys.add(note);
    else litKeys.delete(note);
    keyElements.get(note)?.classList.toggle("lit", lit);
    nameKeyboard();
  };

  // Monitor: a new row shows on the next frame; while events keep coming, the list is drawn
  // at most every MONITOR_GAP_MS with all rows that came in between, building only new rows
  // (a drawing a frame made the web view lay out and paint 30 times a second while notes
  // came in). A screen reader hears a short summary now and then, not every note.
  const monitorList = byId("monitor-list", HTMLOListElement);
  const monitorNews = byId("monitor-news", HTMLElement);
  /** @type {{added: number, clears: number} | null} */
  let monitorDrawn = null;
  const drawMonitor = () => {
    const change = monitorChanges(session.monitor, monitorDrawn);
    monitorDrawn = change.drawn;
    const rows = change.add.map((m) => {
      const row = el("li");
      row.append(el("span", "kind", m.kind), el("span", "text", m.text));
      return row;
    });
    if (change.reset) monitorList.replaceChildren(...rows);
    else {
      while (monitorList.children.length > change.keep) monitorList.lastElementChild?.remove();
      monitorList.prepend(...rows);
    }
    const empty = session.monitor.items.length === 0;
    const hint = byId("monitor-empty", HTMLElement);
    if (hint.hidden !== !empty) hint.hidden = !empty;
  };
  const scheduleMonitor = frameBatch(nextTask, drawMonitor, {
    gapMs: MONITOR_GAP_MS,
    slackMs: MONITOR_SLACK_MS,
    now: () => performance.now(),
  });
  const announcer = new MonitorAnnouncer((text) => setText(monitorNews, text));
  byId("monitor-clear", HTMLButtonElement).addEventListener("click", () => session.clearMonitor());

  // Direct output
  const select = byId("output-select", HTMLSelectElement);
  select.addEventListener("change", () => void session.chooseOutput(select.value));
  onClick(byId("output-refresh", HTMLButtonElement), () => session.refreshOutputs());
  const echo = byId("echo", HTMLInputElement);
  echo.addEventListener("change", () => void session.setEcho(echo.checked));
  const portClock = byId("port-clock", HTMLInputElement);
  portClock.addEventListener("change", () => void session.setClock(portClock.checked));
  const portLatency = byId("port-latency", HTMLInputElement);
  portLatency.addEventListener("change", () => void session.setDirectLatency(Number(portLatency.value)));
  const drawOutput = () => {
    select.replaceChildren(
      ...session.outputs.options.map((o) => {
        const option = /** @type {HTMLOptionElement} */ (el("option", o.suggested ? "suggested" : "", o.label));
        option.value = o.value;
        return option;
      }),
    );
    select.value = session.outputs.selected;
    echo.checked = session.settings.echo;
    portClock.checked = session.portClock;
    portLatency.value = String(session.directLatency);
    showMessage(byId("output-message", HTMLElement), session.outputMessage);
  };

  // Raw MIDI
  const rawForm = byId("raw-form", HTMLFormElement);
  rawForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const fields = [0, 1, 2].map((i) => byId(`raw-${i}`, HTMLInputElement).value);
    void session.sendRaw(fields);
  });

  // Settings
  onClick(byId("state-save", HTMLButtonElement), () => session.save());
  onClick(byId("state-load", HTMLButtonElement), () => session.load());

  // Info
  onClick(byId("info-refresh", HTMLButtonElement), () => session.refreshInfo());
  const drawInfo = () => {
    const i = session.info;
    const update = i && i.update && typeof i.update === "object" ? `${i.update.latest} available` : "up to date";
    const rows = i
      ? [
          ["Version", String(i.version)],
          ["Host", String(i.host)],
          ["Format", String(i.format)],
          ["Tempo", `${formatBpm(i.bpm)} BPM, ${i.playing ? "playing" : "stopped"}`],
          ["Update", update],
        ]
      : [["Version", host.version || "?"], ["Host", host.host || "?"]];
    byId("info-list", HTMLElement).replaceChildren(...rows.flatMap(([k, v]) => [el("dt", "", k), el("dd", "", v)]));
  };

  session.onChange((part, detail) => {
    switch (part) {
      case "tone": return drawTone();
      case "groove":
      case "transport": return drawGroove();
      case "keys": return detail === undefined ? undefined : drawKey(detail);
      case "monitor":
        if (session.monitor.items.length > 0) announcer.heard(session.monitor.items[0]);
        return scheduleMonitor();
      case "output": return drawOutput();
      case "raw": return showMessage(byId("raw-message", HTMLElement), session.rawMessage);
      case "state": return showMessage(byId("state-message", HTMLElement), session.stateMessage);
      case "info": return drawInfo();
    }
  });

  drawTone();
  drawGroove();
  drawOutput();
  drawInfo();
  drawMonitor();
  nameKeyboard();
  keepReadingOrder(byId("studio", HTMLElement));
  void session.start();
}

/**
 * Keeps the cards in the order they are read on the screen, which changes with the layout
 * (one, two or three columns): the Tab key and screen readers follow the document's order.
 * Runs when the studio's size changes, and moves cards only when the order differs.
 * @param {HTMLElement} studio
 */
function keepReadingOrder(studio) {
  const arrange = () => {
    const cards = [...studio.children].filter((c) => c instanceof HTMLElement);
    const boxes = cards.map((card) => ({ card, ...card.getBoundingClientRect().toJSON() }));
    const order = readingOrder(boxes).map((b) => b.card);
    if (order.every((card, i) => card === cards[i])) return;
    const focused = document.activeElement;
    studio.append(...order);
    if (focused instanceof HTMLElement && focused !== document.activeElement) focused.focus({ preventScroll: true });
  };
  new ResizeObserver(arrange).observe(studio);
}

const host = window.KeyvaneHost;
if (host) startStudio(host);

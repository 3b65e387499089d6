// @ts-check
// The studio page: draws the session's state and passes the user's actions to it. All
// text that comes from the plug-in is set with textContent, never parsed as HTML.

import { formatBpm, grooveStatus, grooves } from "./grooves.js";
import { keyboardLayout } from "./keyboard.js";
import { StudioSession } from "./session.js";
import { currentToneLabel, toneBytesLabel, tones } from "./tones.js";

const LOW_NOTE = 36; // C2
const HIGH_NOTE = 96; // C7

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
    button.append(el("span", "tone-name", tone.name), el("span", "tone-bytes", toneBytesLabel(tone)));
    onClick(button, () => session.selectTone(tone));
    toneButtons.set(tone.id, button);
    const item = el("li");
    item.append(button);
    toneList.append(item);
  }
  const drawTone = () => {
    byId("current-tone", HTMLElement).textContent = currentToneLabel(session.currentTone);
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
  const freeRun = byId("free-run", HTMLInputElement);
  freeRun.addEventListener("change", () => void session.setFreeRun(freeRun.checked));
  onClick(byId("groove-play", HTMLButtonElement), () => session.playGroove());
  onClick(byId("groove-stop", HTMLButtonElement), () => session.stopGroove());
  const drawGroove = () => {
    for (const [id, button] of grooveButtons) button.setAttribute("aria-checked", String(id === session.groove.id));
    byId("groove-desc", HTMLElement).textContent = session.groove.description;
    freeRun.checked = session.settings.freeRun;
    byId("groove-play", HTMLButtonElement).classList.toggle("active", session.grooveOn);
    byId("groove-status", HTMLElement).textContent = grooveStatus({
      grooveOn: session.grooveOn,
      freeRun: session.settings.freeRun,
      hostPlaying: session.hostPlaying,
      bpm: session.bpm,
    });
    byId("tempo", HTMLElement).textContent = `${formatBpm(session.bpm)} BPM${session.hostPlaying ? " · host playing" : ""}`;
  };

  // Beat display, redrawn every frame from the session's clock.
  const beatDots = [...document.querySelectorAll(".beats .beat")];
  const beatPos = byId("beat-pos", HTMLElement);
  const drawBeat = () => {
    const running = session.clock.running;
    const { bar, beat } = session.clock.position(performance.now());
    beatDots.forEach((d, i) => d.classList.toggle("on", running && i === beat - 1));
    beatPos.textContent = running ? `${bar}.${beat}` : "–";
    requestAnimationFrame(drawBeat);
  };
  requestAnimationFrame(drawBeat);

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
  /** @param {number} note */
  const drawKey = (note) => keyElements.get(note)?.classList.toggle("lit", session.lights.isLit(note));

  // Monitor, drawn at most once a frame however fast events come.
  const monitorList = byId("monitor-list", HTMLOListElement);
  let monitorQueued = false;
  const drawMonitor = () => {
    monitorQueued = false;
    const rows = session.monitor.items.map((m) => {
      const row = el("li");
      row.append(el("span", "kind", m.kind), el("span", "text", m.text));
      return row;
    });
    monitorList.replaceChildren(...rows);
    byId("monitor-empty", HTMLElement).hidden = rows.length > 0;
  };
  byId("monitor-clear", HTMLButtonElement).addEventListener("click", () => session.clearMonitor());

  // Direct output
  const select = byId("output-select", HTMLSelectElement);
  select.addEventListener("change", () => void session.chooseOutput(select.value));
  onClick(byId("output-refresh", HTMLButtonElement), () => session.refreshOutputs());
  const echo = byId("echo", HTMLInputElement);
  echo.addEventListener("change", () => void session.setEcho(echo.checked));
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
        if (!monitorQueued) {
          monitorQueued = true;
          requestAnimationFrame(drawMonitor);
        }
        return;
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
  void session.start();
}

const host = window.KeyvaneHost;
if (host) startStudio(host);

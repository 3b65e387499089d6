// A small stand-in for one document in the editor's web view: the framework's event
// channel window.__JUCE__.backend, the few DOM pieces the bridge script touches, and a
// runner that executes the bridge script in that document with node:vm.
//
// The channel behaves like the framework's: emitEvent sends {eventId, payload} as JSON
// text to the program, events from the program arrive as JSON text through
// emitByBackend, and addEventListener returns the token [eventId, listener number].

import { readFileSync } from "node:fs";
import vm from "node:vm";

export const bridgePath = new URL("../../resources/bridge.js", import.meta.url);
export const bridgeSource = readFileSync(bridgePath, "utf8");
export const siteOriginToken = "@KEYVANE_SITE_ORIGIN@";
export const testSiteOrigin = "https://site.test";

// The script as the build writes it into the program.
export function configuredBridge(origin = testSiteOrigin) {
  return bridgeSource.replaceAll(siteOriginToken, origin);
}

class FakeClassList {
  constructor() {
    this.names = [];
  }
  add(...names) {
    for (const n of names) if (!this.names.includes(n)) this.names.push(n);
  }
  contains(name) {
    return this.names.includes(name);
  }
}

class FakeElement {
  constructor(tagName) {
    this.tagName = tagName.toUpperCase();
    this.id = "";
    this.textContent = "";
    this.children = [];
    this.attributes = new Map();
    this.classList = new FakeClassList();
    this.listeners = new EventTarget();
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  appendChild(child) {
    this.children.push(child);
    return child;
  }
  addEventListener(type, listener) {
    this.listeners.addEventListener(type, listener);
  }
  click() {
    this.listeners.dispatchEvent(new Event("click"));
  }
  *descendants() {
    for (const c of this.children) {
      yield c;
      yield* c.descendants();
    }
  }
}

class FakeDocument {
  constructor({ withBody }) {
    this.documentElement = new FakeElement("html");
    this.body = null;
    if (withBody) this.body = this.documentElement.appendChild(new FakeElement("body"));
  }
  createElement(tagName) {
    return new FakeElement(tagName);
  }
  getElementById(id) {
    for (const e of this.documentElement.descendants()) if (e.id === id) return e;
    return null;
  }
  elementsWithId(id) {
    return [...this.documentElement.descendants()].filter((e) => e.id === id);
  }
}

export class FakeBackend {
  constructor() {
    this.listeners = new Map(); // event id -> Map(listener number -> function)
    this.nextListener = 0;
    this.sent = []; // every message the page sent, parsed back from its JSON text
  }
  addEventListener(eventId, fn) {
    if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map());
    const n = this.nextListener++;
    this.listeners.get(eventId).set(n, fn);
    return [eventId, n];
  }
  removeEventListener([eventId, n]) {
    this.listeners.get(eventId)?.delete(n);
  }
  listenerCount(eventId) {
    return this.listeners.get(eventId)?.size ?? 0;
  }
  emitEvent(eventId, payload) {
    this.sent.push(JSON.parse(JSON.stringify({ eventId, payload })));
  }
  emitByBackend(eventId, jsonText) {
    const payload = JSON.parse(jsonText);
    for (const fn of [...(this.listeners.get(eventId)?.values() ?? [])]) fn(payload);
  }
}

// One fresh document. Options: platform (navigator.platform, undefined for none),
// initialisationData, withJuce / withBackend (false to leave the framework's channel
// out), withBody (false for a document that has no body yet).
export function makePage(options = {}) {
  const { platform = "Linux x86_64", withJuce = true, withBackend = true, withBody = true } = options;
  // An explicit undefined leaves the initialisation data out altogether.
  const initialisationData =
    "initialisationData" in options
      ? options.initialisationData
      : { keyvaneVersion: ["0.3.9"], hostName: ["Unknown"] };
  const document = new FakeDocument({ withBody });
  const windowEvents = new EventTarget();
  const backend = withBackend ? new FakeBackend() : undefined;
  const navigator = platform === undefined ? {} : { platform };

  const global = {
    document,
    navigator,
    Event,
    addEventListener: (type, fn) => windowEvents.addEventListener(type, fn),
    dispatchEvent: (event) => windowEvents.dispatchEvent(event),
  };
  global.window = global;
  if (withJuce) {
    global.__JUCE__ = withBackend ? { backend } : {};
    if (initialisationData !== undefined) global.__JUCE__.initialisationData = initialisationData;
  }
  const context = vm.createContext(global);

  const readyEvents = [];
  windowEvents.addEventListener("keyvane-host-ready", (e) => readyEvents.push(e));

  return {
    window: global,
    document,
    backend,
    readyEvents,
    run(source = configuredBridge()) {
      vm.runInContext(source, context, { filename: "bridge.js" });
    },
    get host() {
      return global.KeyvaneHost;
    },
    // What the page sent to the program, oldest first.
    get invokes() {
      return backend.sent.filter((m) => m.eventId === "__juce__invoke").map((m) => m.payload);
    },
    // The program answers a call.
    complete(promiseId, result) {
      backend.emitByBackend("__juce__complete", JSON.stringify({ promiseId, result }));
    },
    // The program sends an event to the page.
    emit(eventId, payload) {
      backend.emitByBackend(eventId, JSON.stringify(payload));
    },
  };
}

// A page with the bridge already run.
export function bridgedPage(options) {
  const page = makePage(options);
  page.run();
  return page;
}

// Settles pending promise callbacks.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

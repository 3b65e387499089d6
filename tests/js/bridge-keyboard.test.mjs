// The bridge script and the keyboard in a host's window: which keys stay in the page, which
// go to the host ("kvKeyboard" messages), a click taking the keyboard for the page, and the
// web view's own right-click menu kept to fields.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { makePage } from "./fake-page.mjs";

// An element as far as the bridge looks at it.
function element(tagName, { type, editable = false, keys, parent = null, byKeyboard = false } = {}) {
  const attributes = new Map(keys === undefined ? [] : [["data-kv-keys", keys]]);
  const e = {
    nodeType: 1,
    tagName: tagName.toUpperCase(),
    type,
    isContentEditable: editable,
    parent,
    matches: (selector) => selector === ":focus-visible" && byKeyboard,
    getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
    closest(selector) {
      assert.equal(selector, "[data-kv-keys]");
      for (let at = e; at; at = at.parent) if (at.getAttribute("data-kv-keys") !== null) return at;
      return null;
    },
  };
  return e;
}

// A page in a plug-in host (or, with hostKeys false, in the standalone application) whose
// window listeners the test calls with events of its own making.
function keyboardPage({ hostKeys = true } = {}) {
  const page = makePage({
    initialisationData: { keyvaneVersion: ["0.3.9"], hostName: ["Ardour"], ...(hostKeys ? { hostKeys: [true] } : {}) },
  });
  const listeners = new Map();
  page.window.addEventListener = (type, fn) => {
    if (!listeners.has(type)) listeners.set(type, []);
    listeners.get(type).push(fn);
  };
  page.run();
  page.document.activeElement = page.document.body;
  page.focus = (e) => {
    page.document.activeElement = e;
  };
  // Fires one event at the window's listeners; returns whether a listener cancelled it.
  page.fire = (type, fields = {}) => {
    let cancelled = false;
    const event = {
      type,
      isTrusted: true,
      key: "",
      code: "",
      shiftKey: false,
      ctrlKey: false,
      altKey: false,
      metaKey: false,
      isComposing: false,
      target: page.document.activeElement,
      ...fields,
      preventDefault() {
        cancelled = true;
      },
    };
    for (const fn of listeners.get(type) ?? []) fn(event);
    return cancelled;
  };
  page.press = (key, code, fields = {}) => ({
    down: page.fire("keydown", { key, code, ...fields }),
    up: page.fire("keyup", { key, code, ...fields }),
  });
  page.keyboardMessages = () => page.backend.sent.filter((m) => m.eventId === "kvKeyboard").map((m) => m.payload);
  return page;
}

const keyMessage = (type, key, mods = {}) => ({ type, key, shift: false, ctrl: false, alt: false, meta: false, ...mods });

describe("keys outside the page's fields go to the host", () => {
  test("space with no field focused goes to the host, pressed and released, and does nothing in the page", () => {
    const page = keyboardPage();
    assert.deepEqual(page.press(" ", "Space"), { down: true, up: true });
    assert.deepEqual(page.keyboardMessages(), [keyMessage("keydown", " "), keyMessage("keyup", " ")]);
  });

  test("a shortcut keeps its modifiers", () => {
    const page = keyboardPage();
    page.press("s", "KeyS", { ctrlKey: true, shiftKey: true });
    assert.deepEqual(page.keyboardMessages()[0], keyMessage("keydown", "s", { ctrl: true, shift: true }));
  });

  const focusedCases = [
    { name: "a text field", focused: () => element("input", { type: "text" }), kept: true },
    { name: "an input without a type", focused: () => element("input"), kept: true },
    { name: "a number field", focused: () => element("input", { type: "number" }), kept: true },
    { name: "a text area", focused: () => element("textarea"), kept: true },
    { name: "a select", focused: () => element("select"), kept: true },
    { name: "editable content", focused: () => element("div", { editable: true }), kept: true },
    { name: "a button", focused: () => element("button"), kept: false },
    { name: "a checkbox", focused: () => element("input", { type: "checkbox" }), kept: false },
    { name: "a submit input", focused: () => element("input", { type: "Submit" }), kept: false },
    { name: "nothing (the body)", focused: (page) => page.document.body, kept: false },
    { name: "no element at all", focused: () => null, kept: false },
  ];
  for (const { name, focused, kept } of focusedCases) {
    test(`with ${name} focused, space ${kept ? "stays in the page" : "goes to the host"}`, () => {
      const page = keyboardPage();
      page.focus(focused(page));
      assert.deepEqual(page.press(" ", "Space"), { down: !kept, up: !kept });
      assert.equal(page.keyboardMessages().length, kept ? 0 : 2);
    });
  }

  test("Enter and space operate a control reached with Tab; after a click on it they go to the host", () => {
    const page = keyboardPage();
    page.focus(element("button", { byKeyboard: true }));
    assert.deepEqual([page.press(" ", "Space").down, page.press("Enter", "Enter").down, page.press("p", "KeyP").down], [false, false, true]);
    page.focus(element("button", { byKeyboard: false }));
    assert.deepEqual([page.press(" ", "Space").down, page.press("Enter", "Enter").down], [true, true]);
  });

  test("Tab, a key being composed and modifiers on their own stay in the page", () => {
    const page = keyboardPage();
    page.press("Tab", "Tab");
    page.press("a", "KeyA", { isComposing: true });
    for (const key of ["Shift", "Control", "Alt", "Meta"]) page.press(key, key + "Left");
    assert.deepEqual(page.keyboardMessages(), []);
  });

  test("events the page made itself are not handed on", () => {
    const page = keyboardPage();
    assert.equal(page.fire("keydown", { key: " ", code: "Space", isTrusted: false }), false);
    assert.deepEqual(page.keyboardMessages(), []);
  });

  test("a key pressed in a field and released outside it does not reach the host", () => {
    const page = keyboardPage();
    page.focus(element("input"));
    page.fire("keydown", { key: "a", code: "KeyA" });
    page.focus(page.document.body);
    assert.equal(page.fire("keyup", { key: "a", code: "KeyA" }), false);
    assert.deepEqual(page.keyboardMessages(), []);
  });

  test("a key is released for the host under the value it was pressed with", () => {
    const page = keyboardPage();
    page.fire("keydown", { key: "a", code: "KeyA" });
    page.fire("keyup", { key: "A", code: "KeyA", shiftKey: true });
    assert.deepEqual(page.keyboardMessages(), [keyMessage("keydown", "a"), keyMessage("keyup", "a", { shift: true })]);
  });

  test("in the standalone application every key stays in the page", () => {
    const page = keyboardPage({ hostKeys: false });
    assert.deepEqual(page.press(" ", "Space"), { down: false, up: false });
    assert.deepEqual(page.keyboardMessages(), []);
  });
});

describe("a page claims keys with data-kv-keys", () => {
  const cases = [
    { keys: "ArrowLeft ArrowRight", key: "ArrowLeft", kept: true },
    { keys: "ArrowLeft ArrowRight", key: "ArrowUp", kept: false },
    { keys: "Space", key: " ", kept: true },
    { keys: " Enter  Space ", key: "Enter", kept: true },
    { keys: "all", key: "x", kept: true },
    { keys: "", key: " ", kept: false },
  ];
  for (const { keys, key, kept } of cases) {
    test(`data-kv-keys="${keys}" on a control around the focused one: "${key}" ${kept ? "stays" : "goes to the host"}`, () => {
      const page = keyboardPage();
      const group = element("div", { keys });
      page.focus(element("button", { parent: group }));
      assert.equal(page.press(key, "Key").down, !kept);
    });
  }
});

describe("the keyboard follows a click", () => {
  test("every pointer press in the page asks for the keyboard, in the standalone application too", () => {
    for (const hostKeys of [true, false]) {
      const page = keyboardPage({ hostKeys });
      page.fire("pointerdown");
      page.fire("pointerdown");
      page.fire("pointerdown", { isTrusted: false });
      assert.deepEqual(page.keyboardMessages(), [{ take: true }, { take: true }]);
    }
  });
});

describe("the web view's own menu", () => {
  const cases = [
    { name: "the page", target: (page) => page.document.body, shown: false },
    { name: "a link", target: () => element("a"), shown: false },
    { name: "an image", target: () => element("img"), shown: false },
    { name: "a text field", target: () => element("input", { type: "text" }), shown: true },
    { name: "a text area", target: () => element("textarea"), shown: true },
    { name: "editable content", target: () => element("p", { editable: true }), shown: true },
  ];
  for (const { name, target, shown } of cases) {
    test(`a right click on ${name} ${shown ? "shows the editing menu" : "shows no menu"}`, () => {
      const page = keyboardPage();
      assert.equal(page.fire("contextmenu", { target: target(page) }), !shown);
    });
  }
});

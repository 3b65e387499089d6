// Keyvane page bridge: gives every page in the editor's web view one object,
// window.KeyvaneHost, over the framework's event channel window.__JUCE__.backend.
//
// The web view runs this script at the start of every document, right after the
// framework's own native-integration script. It also marks the document with the
// class "in-plugin", shows an update banner when the update check announces a newer
// version ("kvUpdate"), and dispatches the window event "keyvane-host-ready".
//
// Build-time value: the build copies this file with CMake's configure_file(... @ONLY),
// which replaces the one token in the constant siteOrigin below (the name
// KEYVANE_SITE_ORIGIN between two at-signs) with the https origin of the product site,
// the cache variable of that name. Keep every other name between at-signs out of this
// file, or configure_file will replace that too.
//
// Native call protocol (the framework's): the page emits "__juce__invoke" with
// {name, params, resultId}; the program answers "__juce__complete" with
// {promiseId, result}. The framework's own page library numbers its calls from 0, so
// ours start at 900000000 and each side resolves only the ids it issued.
(function () {
  "use strict";

  const siteOrigin = "@KEYVANE_SITE_ORIGIN@";

  const juce = window.__JUCE__;
  if (window.KeyvaneHost || !juce || !juce.backend) return;

  const backend = juce.backend;
  let nextId = 900000000;
  const pending = Object.create(null); // call id -> resolve function of that call's promise

  backend.addEventListener("__juce__complete", function (d) {
    if (!d || typeof pending[d.promiseId] !== "function") return;
    const resolve = pending[d.promiseId];
    resolve(d.result);
    delete pending[d.promiseId];
  });

  // One native call: emits "__juce__invoke" and returns a promise that resolves with the
  // call's result. An argument the framework cannot send as JSON (a BigInt, a cyclic
  // object) sends nothing and resolves with null, as a void result would. A call whose
  // JSON text the program's reader would refuse (it drops such a message unread, and the
  // call would never be answered) sends nothing and rejects with a KeyvaneCallError.
  function call(name, ...params) {
    const id = nextId++;
    return new Promise(function (resolve, reject) {
      const message = { name: name, params: params, resultId: id };
      let reason;
      try {
        reason = unreadableByProgram(JSON.stringify(message));
      } catch (e) {
        return resolve(null);
      }
      if (reason) return reject(callError(name, reason));
      pending[id] = resolve;
      try {
        backend.emitEvent("__juce__invoke", message);
      } catch (e) {
        delete pending[id];
        resolve(null);
      }
    });
  }

  // The program's limits on a page message (the framework wraps a call's JSON text in
  // {"eventId":"__juce__invoke","payload":...}): kept equal to source/common/RecordLimits.h.
  const maxMessageBytes = 16 * 1024 * 1024;
  const maxNesting = 512;
  const envelope = '{"eventId":"__juce__invoke","payload":}';
  const argumentNesting = maxNesting - 3; // envelope, call, argument list

  const callProblems = {
    "too-large": "its arguments are larger than 16 MiB as JSON text",
    "too-deep": "an argument nests objects and arrays more than " + argumentNesting + " levels deep",
    "lone-surrogate": "a text holds half a character (a lone UTF-16 surrogate, as a cut emoji leaves)",
    "nul-character": "a text holds the character U+0000",
    "empty-key": "an object has an empty key",
  };

  function callError(name, reason) {
    const error = new Error(name + " was not sent: " + callProblems[reason]);
    error.name = "KeyvaneCallError";
    error.call = name;
    error.reason = reason;
    return error;
  }

  // Why the program would refuse a message with this JSON text (written by JSON.stringify,
  // which escapes every lone surrogate and U+0000 and writes keys right after "{" or ","),
  // or "" when it reads it.
  function unreadableByProgram(text) {
    if (text.length + envelope.length > maxMessageBytes) return "too-large";
    let bytes = envelope.length;
    let depth = 1;
    let deepest = 1;
    let inText = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      bytes += c < 0x80 ? 1 : c < 0x800 || (c >= 0xd800 && c < 0xe000) ? 2 : 3;
      if (inText) {
        if (c === 92) {
          i++;
          bytes++;
        } else if (c === 34) {
          inText = false;
        }
      } else if (c === 34) {
        inText = true;
      } else if (c === 123 || c === 91) {
        if (++depth > deepest) deepest = depth;
      } else if (c === 125 || c === 93) {
        depth--;
      }
    }
    if (bytes > maxMessageBytes) return "too-large";
    if (deepest > maxNesting) return "too-deep";
    // An escape counts only after an even number of backslashes.
    if (/(?:^|[^\\])(?:\\\\)*\\ud[89a-f]/i.test(text)) return "lone-surrogate";
    if (/(?:^|[^\\])(?:\\\\)*\\u0000/.test(text)) return "nul-character";
    if (/[{,]"":/.test(text)) return "empty-key";
    return "";
  }

  // Subscriptions. The bridge keeps its own table of listeners, behind one framework
  // listener per event, so that the tokens it hands out unsubscribe whatever the
  // framework's own removeEventListener does (in JUCE 8.0.6 it passes its token on
  // wrongly and removes nothing). A token is the pair [event id, listener number], as the
  // framework's are; our numbers start at 900000000, so a token of ours never names a
  // framework listener. Pages unsubscribe the documented way,
  // window.__JUCE__.backend.removeEventListener(token), which the bridge answers for its
  // own tokens and passes on for any other.
  const listeners = new Map(); // event id -> Map(listener number -> callback)
  let nextListener = 900000000;

  function subscription(eventId) {
    return function (callback) {
      if (!listeners.has(eventId)) {
        const table = new Map();
        listeners.set(eventId, table);
        backend.addEventListener(eventId, function (payload) {
          // A callback unsubscribed by an earlier one in this round is not called;
          // one subscribed during the round waits for the next event.
          for (const [number, listener] of [...table]) {
            if (table.has(number)) listener(payload);
          }
        });
      }
      const number = nextListener++;
      listeners.get(eventId).set(number, callback);
      return [eventId, number];
    };
  }

  function unsubscribe(token) {
    if (!Array.isArray(token)) return false;
    const table = listeners.get(token[0]);
    return table !== undefined && table.delete(token[1]);
  }

  const frameworkRemove = backend.removeEventListener;
  backend.removeEventListener = function (token) {
    if (unsubscribe(token)) return;
    if (typeof frameworkRemove === "function") return frameworkRemove.apply(this, arguments);
  };

  function firstInitialisationValue(key) {
    const data = juce.initialisationData;
    const values = data ? data[key] : undefined;
    return Array.isArray(values) && values.length > 0 ? values[0] : "";
  }

  const host = {
    isPlugin: true,
    version: firstInitialisationValue("keyvaneVersion"),
    host: firstInitialisationValue("hostName"),
    selectTone: (tone) => call("kvSelectTone", tone),
    rememberTone: (tone) => call("kvRememberTone", tone),
    midiOutputs: () => call("kvMidiOutputs"),
    setDirectOutput: (name) => call("kvSetDirectOutput", name || ""),
    setEcho: (on) => call("kvSetEcho", Boolean(on)),
    setClock: (on) => call("kvSetClock", Boolean(on)),
    setDirectLatency: (ms) => call("kvSetDirectLatency", Number(ms) || 0),
    sendMidi: (bytes) => call("kvSendMidi", bytes),
    playGroove: (pattern) => call("kvPlayGroove", pattern),
    stopGroove: () => call("kvStopGroove"),
    saveState: (s) => {
      // A state that is not a string travels as its JSON text; one without JSON text
      // (a cyclic object) sends nothing and resolves with null, like any unsendable call.
      let text;
      try {
        text = typeof s === "string" ? s : JSON.stringify(s);
      } catch (e) {
        return Promise.resolve(null);
      }
      return call("kvSaveState", text);
    },
    loadState: () => call("kvLoadState"),
    info: () => call("kvInfo"),
    openExternal: (url) => call("kvOpenExternal", url),
    retryOnline: () => call("kvRetryOnline"),
    onNote: subscription("kvNote"),
    onMidi: subscription("kvMidi"),
    onTransport: subscription("kvTransport"),
    onUpdate: subscription("kvUpdate"),
  };
  window.KeyvaneHost = host;

  document.documentElement.classList.add("in-plugin");

  const bannerStyle =
    "position:fixed;right:12px;bottom:12px;z-index:2147483647;padding:10px 14px;" +
    "border-radius:10px;border:1px solid #b9a77f;background:#f6edd8;color:#3a2f1e;" +
    "font:600 13px system-ui;box-shadow:0 2px 0 #b9a77f;cursor:pointer";

  function onMac() {
    const platform = (typeof navigator !== "undefined" && navigator.platform) || "";
    return String(platform).toLowerCase().includes("mac");
  }

  // The download for this platform is a path on the product site; without one the
  // record's full download page is opened.
  function downloadAddress(u) {
    const path = onMac() ? u.mac : u.windows;
    return path ? siteOrigin + path : u.url;
  }

  function showUpdateBanner(u) {
    if (!u || document.getElementById("kv-update")) return;
    const button = document.createElement("button");
    button.id = "kv-update";
    button.textContent = "\u2728 Keyvane " + u.latest + " is ready \u00b7 click to update";
    button.setAttribute("style", bannerStyle);
    button.addEventListener("click", function () {
      host.openExternal(downloadAddress(u));
    });
    (document.body || document.documentElement).appendChild(button);
  }

  host.onUpdate(showUpdateBanner);

  // The keyboard in a host's window. A click in the page gives the page the keyboard
  // ("kvKeyboard" {take: true}). Keys typed into a field stay in the page, and so do Tab
  // (moving between the page's controls), Enter and space on a control reached with Tab, and
  // the keys the focused element, or one around it, lists in its data-kv-keys attribute
  // (KeyboardEvent key values separated by spaces, "Space" for the space bar, or "all").
  // Every other key goes to the host as if the plug-in
  // window were not there (its shortcuts: space starts and stops the transport) and does
  // nothing in the page. The program says whether there is a host to hand keys to (not in
  // the standalone application).
  const passKeys = firstInitialisationValue("hostKeys") === true;
  const modifierKeys = ["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "OS"];
  const buttonLikeInputs = ["button", "checkbox", "radio", "file", "color", "image", "reset", "submit"];
  const passedKeys = new Map(); // code -> key of the keys handed to the host, until released

  function sendKeyboard(message) {
    try {
      backend.emitEvent("kvKeyboard", message);
    } catch (e) {
      // Nothing to tell: the channel is gone with the document.
    }
  }

  function isField(element) {
    if (!element || element.nodeType !== 1) return false;
    if (element.isContentEditable) return true;
    const tag = element.tagName;
    if (tag === "TEXTAREA" || tag === "SELECT") return true;
    if (tag !== "INPUT") return false;
    return !buttonLikeInputs.includes(String(element.type || "text").toLowerCase());
  }

  function declaredKeys(element) {
    const owner = element && typeof element.closest === "function" ? element.closest("[data-kv-keys]") : null;
    return owner ? owner.getAttribute("data-kv-keys").split(/\s+/) : [];
  }

  // A control reached from the keyboard (Tab), not by a click, keeps the keys that operate it.
  function reachedByKeyboard(element) {
    try {
      return Boolean(element && typeof element.matches === "function" && element.matches(":focus-visible"));
    } catch (e) {
      return false;
    }
  }

  function pageKeepsKey(event) {
    const key = event.key;
    if (key === "Tab" || event.isComposing) return true;
    const focused = document.activeElement;
    if (isField(focused)) return true;
    if ((key === " " || key === "Enter") && reachedByKeyboard(focused)) return true;
    const declared = declaredKeys(focused);
    return declared.includes("all") || declared.includes(key === " " ? "Space" : key);
  }

  // A key pressed for the host is released for the host too (under the key value it was
  // pressed with, which a modifier pressed in between may have changed).
  function passKey(event) {
    if (!event.isTrusted || modifierKeys.includes(event.key)) return;
    let key = event.key;
    if (event.type === "keydown") {
      if (pageKeepsKey(event)) return;
      passedKeys.set(event.code, key);
    } else {
      if (!passedKeys.has(event.code)) return;
      key = passedKeys.get(event.code);
      passedKeys.delete(event.code);
    }
    event.preventDefault();
    sendKeyboard({
      type: event.type,
      key: key,
      shift: event.shiftKey,
      ctrl: event.ctrlKey,
      alt: event.altKey,
      meta: event.metaKey,
    });
  }

  window.addEventListener(
    "pointerdown",
    function (event) {
      if (event.isTrusted) sendKeyboard({ take: true });
    },
    true,
  );
  if (passKeys) {
    window.addEventListener("keydown", passKey);
    window.addEventListener("keyup", passKey);
  }

  // The web view's own right-click menu offers ways out of the studio that a plug-in window
  // must not have: back, forward and reload on the page, opening a link or an image in a new
  // window and downloading it. It stays where it edits text (cut, copy and paste in a field);
  // a page may still show a menu of its own.
  window.addEventListener(
    "contextmenu",
    function (event) {
      if (!isField(event.target)) event.preventDefault();
    },
    true,
  );

  window.dispatchEvent(new Event("keyvane-host-ready"));
})();

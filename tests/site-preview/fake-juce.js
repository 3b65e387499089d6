// Preview only, never part of the site: a stand-in for the framework's channel
// (window.__JUCE__) that answers the bridge's calls with made-up data and sends a few
// events, so that the studio can be looked at in an ordinary browser. The preview server
// (scripts/serve-site.py --fake-host) puts this script and the real bridge script in
// front of the page; without that flag the page is served as it is.
//
// For the browser checks the channel also keeps what the page sent (backend.sent: the
// name and params of every call), counts the calls not answered yet (backend.unanswered),
// and lets a test play the plug-in's part (backend.deliver(eventId, payload)). The query
// "?quiet" leaves out the little music played after loading.
(function () {
  "use strict";
  const listeners = new Map();
  let nextListener = 0;
  let echo = false;
  let clock = false;
  let latency = 0;
  let ui = JSON.stringify({ studio: 1, groove: "bass", freeRun: false, echo: true, toneId: "gm-epiano" });
  let tone = { name: "Electric Piano", id: "gm-epiano", msb: 0, lsb: 0, pc: 4, ch: 1 };
  let open = "CASIO USB-MIDI";
  const ports = ["Midi Through Port-0", "CASIO USB-MIDI", '<img src=x onerror="alert(1)"> Synth & <b>Co</b>'];
  const looksLikeKeyboard = (n) => /casio|usb-midi|usb midi|piano|keyboard/i.test(n) && !/iac|wavetable/i.test(n);

  function dispatch(eventId, payload) {
    const text = JSON.stringify(payload);
    for (const fn of [...(listeners.get(eventId)?.values() ?? [])]) fn(JSON.parse(text));
  }

  const answers = {
    kvSelectTone: ([t]) => ((tone = t), true),
    kvRememberTone: ([t]) => ((tone = t), true),
    kvMidiOutputs: () => ports.map((name) => ({ name, open: name === open, suggested: looksLikeKeyboard(name) })),
    kvSetDirectOutput: ([name]) => {
      if (name === "") return (open = ""), { ok: true, name: "" };
      if (name.toLowerCase() === "auto") name = ports.find(looksLikeKeyboard) ?? "";
      if (name.includes("Synth")) return { ok: false, name, error: "could not open the port (another program may be using it)" };
      return (open = name), { ok: true, name };
    },
    kvSetEcho: ([on]) => (echo = Boolean(on)),
    kvSendMidi: () => true,
    kvPlayGroove: () => true,
    kvStopGroove: () => true,
    kvSaveState: ([s]) => ((ui = String(s)), true),
    kvLoadState: () => ({ ui, tone }),
    kvInfo: () => ({ version: "0.3.9", host: "Preview", format: "Standalone", bpm: 96, playing: true, update: null, clock, directLatency: latency }),
    kvOpenExternal: () => true,
    kvRetryOnline: () => true,
    kvSetClock: ([on]) => (clock = Boolean(on)),
    kvSetDirectLatency: ([ms]) => (latency = Math.min(500, Math.max(0, Math.trunc(Number(ms) || 0)))),
  };

  window.__JUCE__ = {
    initialisationData: { keyvaneVersion: ["0.3.9"], hostName: ["Preview"] },
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const n = nextListener++;
        listeners.get(eventId).set(n, fn);
        return [eventId, n];
      },
      sent: [],
      unanswered: 0,
      deliver: dispatch,
      removeEventListener([eventId, n]) {
        listeners.get(eventId)?.delete(n);
      },
      emitEvent(eventId, payload) {
        if (eventId !== "__juce__invoke") return;
        const { name, params, resultId } = JSON.parse(JSON.stringify(payload));
        const backend = window.__JUCE__.backend;
        backend.sent.push({ name, params });
        backend.unanswered++;
        const answer = answers[name];
        const result = answer ? answer(params) : null;
        setTimeout(() => {
          backend.unanswered--;
          dispatch("__juce__complete", { promiseId: resultId, result });
        }, 5);
      },
    },
  };

  // A little music: the host plays at 96 BPM, a chord is held, a pedal goes down.
  // After the page has loaded and subscribed.
  if (!/[?&]quiet\b/.test(location.search)) window.addEventListener("load", () => setTimeout(() => {
    dispatch("kvTransport", { bpm: 96, playing: true });
    const incoming = [
      [0xb0, 64, 127],
      [0x90, 48, 70],
      [0x90, 60, 96],
      [0x90, 64, 88],
      [0x90, 67, 90],
      [0x90, 71, 60],
      [0x80, 71, 40],
      [0xb0, 1, 30],
      [0xc0, 4, 0],
    ];
    for (const [status, d1, d2] of incoming) {
      const ch = (status & 0x0f) + 1;
      const kind = status >= 0xc0 ? "pc" : status >= 0xb0 ? "cc" : "note";
      const on = (status & 0xf0) === 0x90 && d2 > 0;
      if (kind === "note") dispatch("kvNote", { ch, note: d1, vel: d2, on });
      dispatch("kvMidi", { kind, ch, d1, d2: kind === "pc" || (kind === "note" && !on) ? 0 : d2 });
    }
    if (/[?&]update\b/.test(location.search)) {
      dispatch("kvUpdate", { latest: "0.4.0", url: "https://keyvane.example/download", mac: "", windows: "", notes: "" });
    }
  }, 300));
})();

// The editor cost benchmark's probe (benchmarks/editor/EditorCost.cpp), put in front of the page
// under measurement by the page's server. It reports the moment of the page's first script
// (the bridge has dispatched "keyvane-host-ready" by then when KeyvaneHost exists), records
// when each note-on arrives as kvNote, and runs the benchmark's commands, which it fetches with a
// long poll so that an idle page costs nothing more. The benchmark's server is on 127.0.0.1 at
// the port in the page address's "probe" query value.
(function () {
  "use strict";
  const now = () => performance.timeOrigin + performance.now();
  const firstScriptAt = now();
  const port = new URLSearchParams(location.search).get("probe");
  if (!port) return;
  const base = "http://127.0.0.1:" + port;
  const host = window.KeyvaneHost || null;
  const post = (path, body) =>
    fetch(base + path, { method: "POST", mode: "no-cors", body: JSON.stringify(body) }).catch(() => {});

  post("/ready", { at: firstScriptAt, host: host !== null });

  // Note-ons as they reach the page: [id, time, id, time, ...], id = (channel - 1) * 128 + note.
  let received = [];
  if (host) host.onNote((n) => { if (n.on) received.push((n.ch - 1) * 128 + n.note, now()); });

  const rockBeat = { lengthBeats: 2, events: [
    { beat: 0, note: 36, vel: 110, dur: 0.25, ch: 10 }, { beat: 1, note: 38, vel: 100, dur: 0.25, ch: 10 },
    { beat: 0, note: 42, vel: 80, dur: 0.25, ch: 10 }, { beat: 0.5, note: 42, vel: 80, dur: 0.25, ch: 10 },
    { beat: 1, note: 42, vel: 80, dur: 0.25, ch: 10 }, { beat: 1.5, note: 42, vel: 80, dur: 0.25, ch: 10 } ] };
  const click = (selector) => { const e = document.querySelector(selector); if (e) e.click(); return e !== null; };

  const commands = {
    reset() { received = []; return true; },
    report() { return { received }; },
    // The studio's own controls when the page has them; the first groove of its list.
    async grooveStart() {
      if (document.getElementById("groove-play")) return click("#groove-list button") && click("#groove-play");
      return host.playGroove(rockBeat);
    },
    async grooveStop() {
      if (document.getElementById("groove-stop")) return click("#groove-stop");
      return host.stopGroove();
    },
  };

  (async function poll() {
    let after = 0;
    for (;;) {
      let command = null;
      try {
        command = await (await fetch(base + "/command?after=" + after)).json();
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 1000));
        continue;
      }
      if (!command || !command.seq) continue;
      after = command.seq;
      let result = null;
      try {
        result = commands[command.name] ? await commands[command.name]() : null;
      } catch (e) {
        result = { error: String(e) };
      }
      post("/answer", { seq: command.seq, result });
    }
  })();
})();

// Unsubscribing: the tokens that KeyvaneHost's on… functions return, passed to
// window.__JUCE__.backend.removeEventListener, stop their listener, whether or not the
// framework's own removal works (JUCE 8.0.6's removes nothing).
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { FakeBackend, makePage } from "./fake-page.mjs";

// The framework channel as JUCE 8.0.6 ships it: removeEventListener hands its token on
// wrongly and never removes anything.
class BrokenRemovalBackend extends FakeBackend {
  removeEventListener() {}
}

function pageWith(backendKind) {
  const page = makePage();
  const backend = backendKind === "broken" ? new BrokenRemovalBackend() : page.backend;
  page.window.__JUCE__.backend = backend;
  page.run();
  return {
    host: page.host,
    document: page.document,
    backend,
    remove: (token) => page.window.__JUCE__.backend.removeEventListener(token),
    emit: (eventId, payload) => backend.emitByBackend(eventId, JSON.stringify(payload)),
  };
}

const note = { ch: 1, note: 60, vel: 100, on: true };

for (const backendKind of ["working", "broken"]) {
  describe(`with the framework's removal ${backendKind}`, () => {
    test("an unsubscribed listener is no longer called; the others still are", () => {
      const page = pageWith(backendKind);
      const kept = [];
      const dropped = [];
      page.host.onNote((n) => kept.push(n));
      const token = page.host.onNote((n) => dropped.push(n));

      page.emit("kvNote", note);
      page.remove(token);
      page.emit("kvNote", { ...note, on: false });

      assert.deepEqual(dropped, [note]);
      assert.deepEqual(kept, [note, { ...note, on: false }]);
    });

    test("each subscription unsubscribes on its own, for every event", () => {
      const page = pageWith(backendKind);
      const events = [
        ["onNote", "kvNote"],
        ["onMidi", "kvMidi"],
        ["onTransport", "kvTransport"],
        ["onUpdate", "kvUpdate"],
      ];
      const calls = [];
      const tokens = events.map(([method, eventId]) => page.host[method](() => calls.push(eventId)));
      page.remove(tokens[1]);
      page.remove(tokens[3]);
      page.remove(tokens[1]); // twice: nothing more happens
      for (const [, eventId] of events) page.emit(eventId, { latest: "0.4.0" });

      assert.deepEqual(calls, ["kvNote", "kvTransport"]);
    });

    test("a listener unsubscribed by an earlier one during the same event is not called", () => {
      const page = pageWith(backendKind);
      const calls = [];
      let second;
      page.host.onTransport(() => {
        calls.push("first");
        page.remove(second);
        page.host.onTransport(() => calls.push("added during the event"));
      });
      second = page.host.onTransport(() => calls.push("second"));

      page.emit("kvTransport", { bpm: 120, playing: true });
      assert.deepEqual(calls, ["first"]);
    });

    test("the update banner still shows after the page unsubscribes its own update listener", () => {
      const page = pageWith(backendKind);
      const token = page.host.onUpdate(() => {});
      page.remove(token);
      page.emit("kvUpdate", { latest: "0.4.0", url: "https://site.test/dl" });
      assert.ok(page.document.getElementById("kv-update"));
    });
  });
}

test("the bridge uses one framework listener per event, whatever the number of subscribers", () => {
  const page = pageWith("working");
  for (let i = 0; i < 5; i++) page.host.onMidi(() => {});
  assert.equal(page.backend.listenerCount("kvMidi"), 1);
  assert.equal(page.backend.listenerCount("kvUpdate"), 1, "the banner's own subscription");
});

test("tokens of the framework's own listeners still go to the framework", () => {
  const page = pageWith("working");
  const backend = page.backend;
  const heard = [];
  // A page library that listens on the channel directly, as the framework's own does.
  const token = backend.addEventListener("kvNote", (n) => heard.push(n));
  const ours = page.host.onNote(() => {});
  assert.notDeepEqual(token, ours, "our numbers never name a framework listener");

  backend.removeEventListener(token);
  page.emit("kvNote", note);
  assert.deepEqual(heard, []);
  assert.equal(page.backend.listenerCount("kvNote"), 1, "the bridge's own listener stays");
});

// The probe of tests/headless/standalone-window.sh: it tells the check what the page sees, one
// JSON object per POST to /report on the page's own server (the check reads the server's log):
//   {ev: "places", first, second, outside: [x, y], w, h, ratio}  where the page's controls are
//       (CSS pixels from the page's top-left corner), its size and device pixel ratio; sent when
//       the page has been read, when it has loaded, and after each resize
//   {ev: "focus"} / {ev: "blur"}    the page gained / lost the keyboard
//   {ev: "down", id}                a pointer button went down on an element
//   {ev: "after", id, has, active}  300 ms after a pointer button went down on an element:
//                                   whether the page has the keyboard and its focused element
//   {ev: "key", id, key}            a key reached an element (keydown)
//   {ev: "value", id, value}        a field's text changed
(function () {
  "use strict";
  let sent = 0;
  function report(message) {
    message.n = ++sent;
    fetch("/report", { method: "POST", body: JSON.stringify(message), keepalive: true }).catch(() => {});
  }
  const idOf = (element) => (element && element.id) || (element && element.tagName) || "";
  function centre(id) {
    const r = document.getElementById(id).getBoundingClientRect();
    return [Math.round(r.left + Math.min(r.width / 2, 60)), Math.round(r.top + r.height / 2)];
  }
  function places() {
    document.getElementById("size").textContent = innerWidth + " x " + innerHeight;
    report({
      ev: "places",
      first: centre("first"),
      second: centre("second"),
      outside: centre("outside"),
      w: innerWidth,
      h: innerHeight,
      ratio: devicePixelRatio,
    });
  }

  window.addEventListener("focus", () => report({ ev: "focus" }));
  window.addEventListener("blur", () => report({ ev: "blur" }));
  document.addEventListener(
    "pointerdown",
    (e) => {
      const id = idOf(e.target);
      report({ ev: "down", id });
      setTimeout(() => report({ ev: "after", id, has: document.hasFocus(), active: idOf(document.activeElement) }), 300);
    },
    true,
  );
  document.addEventListener("keydown", (e) => report({ ev: "key", id: idOf(e.target), key: e.key }), true);
  document.addEventListener("input", (e) => report({ ev: "value", id: idOf(e.target), value: e.target.value }), true);
  let resizing = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resizing);
    resizing = setTimeout(places, 150);
  });
  // Once the document is read, and again when everything in it has loaded (the layout is final).
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", places);
  else places();
  window.addEventListener("load", places);
})();

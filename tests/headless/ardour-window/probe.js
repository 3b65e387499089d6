// Test probe for tests/headless/ardour-window.sh, put at the start of the studio page by
// scripts/serve-site.py --inject. It reports to the test through the track's MIDI output
// (controllers on channel 16, status BF), so that the test sees the page from outside:
//   BF 7F 01                      the studio has drawn its controls (sent after the places,
//                                 again every half second until the first tone is clicked)
//   BF 7F 02                      after a click on the first tone: the field "Data byte 2"
//                                 has been scrolled into view, the places sent again before it
//   BF <c> <v>, c = 0 to 11       where three controls are, in CSS pixels from the page's
//                                 top-left corner, as 14-bit values (x high, x low, y high,
//                                 y low): controllers 0-3 the first tone button, 4-7 the field
//                                 "Data byte 2", 8-11 a spot outside every field (the title
//                                 of the field's card)
//   BF 70 01 / BF 70 00           the page gained / lost the keyboard (window focus / blur)
//   BF 71 <code>                  a key reached the field "Data byte 2" (keydown; the key's
//                                 character code, 7 bits; 0 for keys with a longer name)
//   BF 72 <code>                  a key reached the page outside that field (the same code)
(function () {
  "use strict";
  const host = window.KeyvaneHost;
  if (!host) return;
  const report = (number, value) => host.sendMidi([0xbf, number, value & 0x7f]);

  window.addEventListener("focus", () => report(0x70, 1));
  window.addEventListener("blur", () => report(0x70, 0));

  function place(n, element) {
    const r = element.getBoundingClientRect();
    const x = Math.max(0, Math.round(r.left + Math.min(r.width / 2, 40)));
    const y = Math.max(0, Math.round(r.top + r.height / 2));
    report(2 * n, x >> 7);
    report(2 * n + 1, x);
    report(2 * n + 2, y >> 7);
    report(2 * n + 3, y);
  }

  // The studio may draw its controls again (a restored state): each report looks them up anew.
  const controls = () => [
    document.querySelector("#tone-list button"),
    document.getElementById("raw-2"),
    document.getElementById("raw-title"),
  ];
  function placeAll(done) {
    const [tone, field, outside] = controls();
    place(0, tone); // controllers 0..3
    place(2, field); // controllers 4..7
    place(4, outside); // controllers 8..11
    report(0x7f, done);
  }

  function whenDrawn() {
    if (controls().includes(null)) return setTimeout(whenDrawn, 100);
    document.addEventListener("keydown", (e) => {
      const code = e.key.length === 1 ? e.key.charCodeAt(0) : 0;
      report(e.target && e.target.id === "raw-2" ? 0x71 : 0x72, code);
    });
    // Again every half second until the tone's click: the test may start listening late.
    placeAll(1);
    const again = setInterval(() => placeAll(1), 500);
    // After the tone's click the field is brought into view and the places are sent again
    // (looked at when the button is pressed: selecting a tone draws the list anew).
    document.addEventListener(
      "pointerdown",
      (e) => {
        if (!e.target || !e.target.closest || !e.target.closest("#tone-list button")) return;
        clearInterval(again);
        setTimeout(() => {
          controls()[1].scrollIntoView({ block: "center" });
          setTimeout(() => placeAll(2), 100);
        }, 300);
      },
      true,
    );
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", whenDrawn);
  else whenDrawn();
})();

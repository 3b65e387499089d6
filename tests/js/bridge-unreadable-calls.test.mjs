// Calls whose JSON text the program's reader would refuse: the program drops such a message
// unread, so the bridge must settle them itself, at once, without sending anything.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { bridgeSource, bridgedPage } from "./fake-page.mjs";

const limitsHeader = readFileSync(new URL("../../source/common/RecordLimits.h", import.meta.url), "utf8");

function nested(levels, inner = 0) {
  let value = inner;
  for (let i = 0; i < levels; i++) value = i % 2 ? { k: value } : [value];
  return value;
}

const tooLarge = "x".repeat(16 * 1024 * 1024);
const argumentNesting = 512 - 3; // the message, the call, the argument list

// [what, argument, reason]; each is passed as the one argument of every function that takes one.
const unreadable = [
  ["a lone high surrogate in a text", "Piano \ud83c", "lone-surrogate"],
  ["a lone low surrogate in a text", "\udf39", "lone-surrogate"],
  ["a lone surrogate in a key", { ["n\ud83c"]: 1 }, "lone-surrogate"],
  ["a lone surrogate deep in an array", [1, [2, ["\udbff"]]], "lone-surrogate"],
  ["U+0000 in a text", "a\u0000b", "nul-character"],
  ["U+0000 in a key", { "\u0000": 1 }, "nul-character"],
  ["an empty key", { "": 1 }, "empty-key"],
  ["an empty key after others", { a: 1, "": 2 }, "empty-key"],
  ["nesting one level too deep", nested(argumentNesting + 1), "too-deep"],
  ["600 levels", nested(600), "too-deep"],
  ["over 16 MiB", tooLarge, "too-large"],
  ["over 16 MiB in two-byte characters", "\u00e9".repeat(8 * 1024 * 1024), "too-large"],
];

// Texts that look close to the refused ones but the reader takes: they are sent unchanged.
const readable = [
  ["a whole emoji", "Piano \ud83c\udfb9"],
  ["an escaped backslash before u0000 as text", "\\u0000"],
  ["an escaped backslash before ud83c as text", "C:\\ud83c"],
  ["a key made of a quote", { '"': 1 }],
  ["an empty text", ""],
  ["an empty key's look-alike inside a text", '{"":1}'],
  ["the deepest argument the program reads", nested(argumentNesting)],
  ["a text just within 16 MiB", "x".repeat(16 * 1024 * 1024 - 200)],
];

// Every function that takes an argument, and the one it sends.
const callers = [
  ["selectTone", "kvSelectTone"],
  ["rememberTone", "kvRememberTone"],
  ["setDirectOutput", "kvSetDirectOutput"],
  ["sendMidi", "kvSendMidi"],
  ["playGroove", "kvPlayGroove"],
  ["saveState", "kvSaveState"],
  ["openExternal", "kvOpenExternal"],
];

describe("a call the program could not read", () => {
  test("the bridge keeps the program's limits (source/common/RecordLimits.h)", () => {
    assert.match(limitsHeader, /maxMessageBytes = 16 \* 1024 \* 1024;/);
    assert.match(limitsHeader, /readerNesting = 512;/);
    assert.match(bridgeSource, /const maxMessageBytes = 16 \* 1024 \* 1024;/);
    assert.match(bridgeSource, /const maxNesting = 512;/);
  });

  for (const [what, argument, reason] of unreadable) {
    test(`${what}: every function rejects at once with KeyvaneCallError "${reason}" and sends nothing`, async () => {
      const page = bridgedPage();
      for (const [method, name] of callers) {
        // saveState sends a state that is not a string as its JSON text (below), which the
        // program reads whatever it holds.
        if (method === "saveState" && typeof argument !== "string") continue;
        await assert.rejects(page.host[method](argument), (error) => {
          assert.equal(error.name, "KeyvaneCallError");
          assert.equal(error.call, name);
          assert.equal(error.reason, reason);
          assert.match(error.message, new RegExp(`^${name} was not sent: `));
          return true;
        });
      }
      assert.deepEqual(page.invokes, []);
    });
  }

  for (const [what, argument] of readable) {
    test(`${what}: sent unchanged`, () => {
      const page = bridgedPage();
      page.host.rememberTone(argument);
      assert.equal(page.invokes.length, 1);
      assert.deepEqual(page.invokes[0].params, [argument]);
    });
  }

  test("a state object holding a lone surrogate travels as its JSON text, which the program reads", () => {
    const page = bridgedPage();
    page.host.saveState({ name: "cut \ud83c" });
    assert.deepEqual(page.invokes[0].params, ['{"name":"cut \\ud83c"}']);
  });

  test("the bridge keeps working after a refused call, with the next call numbered on", async () => {
    const page = bridgedPage();
    await assert.rejects(page.host.saveState("\ud83c"));
    const next = page.host.info();
    assert.equal(page.invokes.length, 1);
    page.complete(page.invokes[0].resultId, "ok");
    assert.equal(await next, "ok");
  });
});

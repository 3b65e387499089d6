// The page kit's declarations of KeyvaneHost (sdk/keyvane-host.d.ts) against the real
// bridge script and the plug-in's own messages, so that the two cannot drift apart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { bridgedPage } from "./fake-page.mjs";

const declarations = readFileSync(new URL("../../sdk/keyvane-host.d.ts", import.meta.url), "utf8");
const processorSource = readFileSync(new URL("../../source/direct/DirectOutput.cpp", import.meta.url), "utf8");

// The body of one declared interface, comments removed.
function interfaceBody(name) {
  const start = declarations.indexOf(`export interface ${name} {`);
  assert.notEqual(start, -1, `interface ${name} is declared`);
  const end = declarations.indexOf("\n}\n", start);
  return declarations
    .slice(start, end)
    .replace(/\/\*\*[\s\S]*?\*\//g, "")
    .replace(/\/\/.*$/gm, "");
}

// Members of KeyvaneHost as declared: name, kind and number of parameters.
function declaredMembers() {
  const members = [];
  for (const line of interfaceBody("KeyvaneHost").split("\n").slice(1)) {
    const value = line.match(/^\s+readonly (\w+):/);
    const method = line.match(/^\s+(\w+)\((.*)\):/);
    if (value) members.push({ name: value[1], params: null });
    else if (method) members.push({ name: method[1], params: method[2].trim() === "" ? 0 : method[2].split(/,(?![^(]*\))/).length });
  }
  return members;
}

test("the declared KeyvaneHost has the bridge's members, in the bridge's order", () => {
  const host = bridgedPage().host;
  assert.deepEqual(
    declaredMembers().map((m) => m.name),
    Object.keys(host),
  );
});

test("declared values are the bridge's values and declared methods take the bridge's arguments", () => {
  const host = bridgedPage().host;
  for (const { name, params } of declaredMembers()) {
    if (params === null) assert.notEqual(typeof host[name], "function", `${name} is a value`);
    else assert.equal(host[name].length, params, `${name} takes ${params} argument(s)`);
  }
});

test("each subscription is declared with the payload of its event", () => {
  const body = interfaceBody("KeyvaneHost");
  for (const [member, payload] of [
    ["onNote", "NoteEvent"],
    ["onMidi", "MidiEvent"],
    ["onTransport", "TransportEvent"],
    ["onUpdate", "UpdateRecord"],
  ]) {
    assert.match(body, new RegExp(`${member}\\(callback: \\(\\w+: ${payload}\\) => void\\): ListenerToken;`));
  }
});

test("the declared direct-output errors are the messages the plug-in sends", () => {
  const union = declarations.match(/export type DirectOutputError =([^;]*);/)[1];
  const declared = [...union.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  assert.equal(declared.length, 3);
  for (const message of declared) assert.ok(processorSource.includes(`"${message}"`), `"${message}" is sent by the plug-in`);
});

#!/usr/bin/env python3
"""Reads and writes Keyvane's state block inside a saved Ardour 7 session.

  plugin_state.py read <session dir> <snapshot>            prints "<format> <state text>" a plug-in
  plugin_state.py write <session dir> <snapshot> <text>    replaces the state of every Keyvane

Where Ardour keeps it:
  LV2   <session>/plugins/<processor id>/<state-dir>/state.ttl, as the plug-in's StateString
        property in JUCE's base-64 form ("<byte count>." then 6-bit groups, least significant
        bits first);
  VST3  the processor's <vst3><chunk> in the session file: base 64 of a .vstpreset-style
        container ("VST3", version, class id, list offset; the component state under "Comp"),
        whose component state is the plug-in's state block, optionally followed by JUCE's
        private data.
"""
import base64
import pathlib
import re
import struct
import sys
import xml.etree.ElementTree as ET

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
LV2_URI = "urn:example:keyvane"


def juce_b64_encode(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    groups = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(groups))


def juce_b64_decode(text: str) -> bytes:
    count, _, groups = text.partition(".")
    bits = 0
    for i, c in enumerate(groups):
        bits |= ALPHABET.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(count))) - 1)).to_bytes(int(count), "little")


def state_text(block: bytes) -> str:
    # The block ends at JUCE's private data, when there is any.
    marker = b"JUCEPrivateData"
    if block.endswith(marker):
        size = struct.unpack_from("<Q", block, len(block) - len(marker) - 8)[0]
        block = block[: len(block) - len(marker) - 8 - size - 8]
    return block.decode("utf-8")


def vst3_chunks(chunk_b64: str):
    data = base64.b64decode(chunk_b64)
    if data[:4] != b"VST3":
        raise SystemExit("a VST3 chunk that does not start with 'VST3'")
    list_offset = struct.unpack_from("<q", data, 40)[0]
    if data[list_offset:list_offset + 4] != b"List":
        raise SystemExit("a VST3 chunk without its chunk list")
    count = struct.unpack_from("<i", data, list_offset + 4)[0]
    entries = []
    for i in range(count):
        ident, offset, size = struct.unpack_from("<4sqq", data, list_offset + 8 + 20 * i)
        entries.append((ident, data[offset:offset + size]))
    return data[:8 + 32], entries


def vst3_container(head: bytes, entries) -> str:
    body = b""
    table = []
    for ident, content in entries:
        table.append((ident, 48 + len(body), len(content)))
        body += content
    list_offset = 48 + len(body)
    out = head + struct.pack("<q", list_offset) + body + b"List" + struct.pack("<i", len(table))
    for ident, offset, size in table:
        out += struct.pack("<4sqq", ident, offset, size)
    return base64.b64encode(out).decode("ascii")


def processors(root):
    for proc in root.iter("Processor"):
        if proc.get("type") == "lv2" and proc.get("unique-id") == LV2_URI:
            yield "LV2", proc
        elif proc.get("type") == "vst3" and proc.get("name") == "Keyvane":
            yield "VST3", proc


def lv2_state_file(session: pathlib.Path, proc) -> pathlib.Path:
    state_dir = proc.find("lv2").get("state-dir")
    return session / "plugins" / proc.get("id") / state_dir / "state.ttl"


LV2_PROPERTY = re.compile(r'(<' + re.escape(LV2_URI) + r':StateString>\s+")([^"]*)(")')


def main():
    command, session, snapshot = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3]
    session_file = session / (snapshot + ".ardour")
    tree = ET.parse(session_file)
    found = 0
    for fmt, proc in processors(tree.getroot()):
        found += 1
        if fmt == "LV2":
            ttl = lv2_state_file(session, proc)
            text = ttl.read_text()
            match = LV2_PROPERTY.search(text)
            if not match:
                raise SystemExit(f"no state string in {ttl}")
            if command == "read":
                print("LV2", state_text(juce_b64_decode(match.group(2))))
            else:
                ttl.write_text(LV2_PROPERTY.sub(lambda m: m.group(1) + juce_b64_encode(sys.argv[4].encode()) + m.group(3), text))
        else:
            chunk = proc.find("vst3").find("chunk")
            head, entries = vst3_chunks(chunk.text.strip())
            comp = [content for ident, content in entries if ident == b"Comp"]
            if not comp:
                raise SystemExit("no component state in the VST3 chunk")
            if command == "read":
                print("VST3", state_text(comp[0]))
            else:
                entries = [(ident, sys.argv[4].encode() if ident == b"Comp" else content) for ident, content in entries]
                chunk.text = vst3_container(head, entries)
    if not found:
        raise SystemExit(f"no Keyvane plug-in in {session_file}")
    if command == "write":
        tree.write(session_file, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()

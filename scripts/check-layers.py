#!/usr/bin/env python3
"""Checks the layering of source/: every #include "..." of Keyvane's own files points to the
file's own layer or to a layer below it, and no units include each other in a circle (a unit is
a header with its .cpp: engine/PluginProcessor.h and .cpp are one unit, so a .cpp that includes
a header which includes the .cpp's own header back counts as a circle).

Layers, from the bottom up (a layer may include the layers listed for it, and itself):
    common   helpers every layer may use (number readers, data folder, queue, size limits)
    direct   the direct keyboard port
    engine   the processor and its parts: queues' entries, tone, grooves, state block
    offline  the update check, the offline copies, the product site's constants
    web      what the web view reaches: native functions, event pump, navigation
    editor   the editor and its size

Usage: scripts/check-layers.py [source folder]   (default: source/ next to this script)
Exit status 0 when the layering holds; otherwise each fault is printed and the status is 1.
"""

import pathlib
import re
import sys

ALLOWED = {
    "common": set(),
    "direct": {"common"},
    "engine": {"direct", "common"},
    "offline": {"common"},
    "web": {"engine", "direct", "offline", "common"},
    "editor": {"web", "engine", "direct", "offline", "common"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "source"
    if not root.is_dir():
        print(f"check-layers: no source folder at {root}", file=sys.stderr)
        return 2

    files = sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp"))
    faults = []
    edges = {}  # unit (path without its suffix) -> units of ours it includes

    for path in files:
        relative = path.relative_to(root)
        layer = relative.parts[0] if len(relative.parts) > 1 else None
        if layer not in ALLOWED:
            faults.append(f"{relative}: not in a layer folder ({', '.join(ALLOWED)})")
            continue

        unit = relative.with_suffix("")
        edges.setdefault(unit, [])
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            # Ours when it resolves from source/ or from the including file's own folder.
            target = next((c for c in (root / name, path.parent / name) if c.is_file()), None)
            if target is None:
                continue  # a framework or generated header (JuceHeader, BinaryData)
            included = target.resolve().relative_to(root.resolve())
            if included.with_suffix("") != unit:
                edges[unit].append(included.with_suffix(""))
            to = included.parts[0]
            if to != layer and to not in ALLOWED[layer]:
                faults.append(f"{relative}: includes {included}, but {layer}/ may not include {to}/")

    # Circles: a depth-first walk that meets a file still on its own path.
    state = {}  # file -> "open" while on the path, "done" after

    def visit(node, path):
        state[node] = "open"
        for nxt in edges.get(node, []):
            if state.get(nxt) == "open":
                circle = path[path.index(nxt):] + [nxt]
                faults.append("include circle: " + " -> ".join(str(p) for p in circle))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in edges:
        if node not in state:
            visit(node, [node])

    for fault in faults:
        print("check-layers: " + fault)
    if not faults:
        print(f"check-layers: {len(files)} files in {len(ALLOWED)} layers, every include points down, no circle")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

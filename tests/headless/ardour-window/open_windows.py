#!/usr/bin/env python3
"""Marks Keyvane's plug-in windows in a saved Ardour 7 session as open, so that Ardour's
window manager shows them when the session opens (the same record Ardour writes for a window
left open: <Extra><UI><Window name="P-<route id>-<processor id>" visible="1" .../>).

  open_windows.py <session dir> <snapshot> <format>...   format: LV2 or VST3 (the track
                                                         keyvane-<format>); the others are closed
Prints "window <format> <route id> <processor id>" for each Keyvane.
"""
import pathlib
import sys
import xml.etree.ElementTree as ET


def main():
    session, snapshot, wanted = pathlib.Path(sys.argv[1]), sys.argv[2], set(sys.argv[3:])
    path = session / (snapshot + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    for window in [w for w in ui.findall("Window") if w.get("name", "").startswith("P-")]:
        ui.remove(window)
    found = 0
    for route in root.iter("Route"):
        name = route.get("name", "")
        if not name.startswith("keyvane-"):
            continue
        fmt = name[len("keyvane-"):]
        for proc in route.findall("Processor"):
            if proc.get("name") != "Keyvane":
                continue
            found += 1
            print("window", fmt, route.get("id"), proc.get("id"))
            ET.SubElement(ui, "Window", {
                "name": f"P-{route.get('id')}-{proc.get('id')}",
                "visible": "1" if fmt in wanted else "0",
                "x-off": "-1", "y-off": "-1", "x-size": "-1", "y-size": "-1",
                "custom-ui": "1",
            })
    if not found:
        raise SystemExit(f"no Keyvane on a keyvane-<format> track in {path}")
    tree.write(path, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()

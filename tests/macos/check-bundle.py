#!/usr/bin/env python3
"""Checks the macOS bundles' Info.plist and entitlements that JUCE's tool wrote off a Mac.

    check-bundle.py <build dir configured with -DKEYVANE_MACOS_BUNDLE_FILES=ON>

What the delivered application needs there:
- NSBluetoothAlwaysUsageDescription: the standalone's Audio/MIDI settings offer Bluetooth MIDI
  pairing, and macOS ends an application that uses Bluetooth without saying why;
- App Transport Security allowing plain http to local addresses only (a KEYVANE_URL on this
  computer), nothing arbitrary;
- the oldest macOS it runs on (11.0: the web view's resource provider needs 10.13 or newer);
- an icon; the hardened runtime, with no exception in the entitlements (no JIT, no unsigned
  memory, no outside libraries, no debugger) and no sandbox.
"""

import os
import plistlib
import sys

FORBIDDEN_ENTITLEMENTS = (
    "com.apple.security.cs.allow-jit",
    "com.apple.security.cs.allow-unsigned-executable-memory",
    "com.apple.security.cs.disable-library-validation",
    "com.apple.security.cs.disable-executable-page-protection",
    "com.apple.security.cs.allow-dyld-environment-variables",
    "com.apple.security.get-task-allow",
    "com.apple.security.app-sandbox",
)


def read_info_txt(build):
    path = os.path.join(build, "Keyvane_artefacts", "JuceLibraryCode", "Info.txt")
    with open(path, "rb") as f:
        records = f.read().decode("utf-8").split("\x1e")
    return dict(r.split("\x1f", 1) for r in records if "\x1f" in r)


def main(argv):
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    build = argv[0]
    bundles = os.path.join(build, "macos-bundle")
    problems = []

    def need(condition, text):
        if not condition:
            problems.append(text)

    for form in ("Standalone", "VST3", "AU"):
        with open(os.path.join(bundles, form, "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        with open(os.path.join(bundles, form, "Keyvane.entitlements"), "rb") as f:
            entitlements = plistlib.load(f)
        where = "%s Info.plist" % form
        need(str(plist.get("NSBluetoothAlwaysUsageDescription", "")).strip(),
             where + ": no NSBluetoothAlwaysUsageDescription (pairing a Bluetooth keyboard ends the app)")
        ats = plist.get("NSAppTransportSecurity")
        need(ats == {"NSAllowsLocalNetworking": True},
             where + ": NSAppTransportSecurity must allow local networking and nothing more, not %r" % (ats,))
        version = str(plist.get("LSMinimumSystemVersion", "0"))
        need(tuple(int(p) for p in version.split(".")) >= (10, 13),
             where + ": LSMinimumSystemVersion %r is older than 10.13 (no resource provider there)" % version)
        need(plist.get("CFBundleIdentifier"), where + ": no CFBundleIdentifier")
        if form == "Standalone":
            need(plist.get("CFBundleIconFile"), where + ": no icon (CFBundleIconFile)")
        if form == "AU":
            need(plist.get("AudioComponents"), where + ": no AudioComponents entry")
        for key in FORBIDDEN_ENTITLEMENTS:
            need(key not in entitlements, "%s entitlements: %s is set" % (form, key))

    info = read_info_txt(build)
    need(info.get("HARDENED_RUNTIME_ENABLED", "").upper() in ("TRUE", "ON", "1", "YES"),
         "the hardened runtime is not enabled (HARDENED_RUNTIME_ENABLED)")
    need(os.path.getsize(os.path.join(bundles, "Icon.icns")) > 0, "no Icon.icns made from the icon")

    for p in problems:
        print("macOS bundle: " + p)
    if not problems:
        print("macOS bundle files (Standalone, VST3, AU): Bluetooth text, local-only http, macOS %s or newer, "
              "icon, hardened runtime without exceptions" % version)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Applies the fixes Keyvane carries for JUCE (patches/juce/*.patch) to a JUCE 8.0.6 tree.

    apply-juce-patches.py <modules dir>   apply every patch, in the order of its number
    apply-juce-patches.py --id            print the patch set's id (names the patched copy)
    apply-juce-patches.py --copy <JUCE tree> <its modules folder, relative> <patched copy>
                                          make the patched copy of a JUCE tree, unless it exists

The same step serves every platform: Debian's unpacked modules on Linux (scripts/setup.sh) and
an upstream checkout's modules/ on a Mac (scripts/setup-macos.sh). Each patch is applied to
every tree whatever its "# Platforms:" line says, so every build carries the same JUCE; the
line only tells the build which fixes its platform needs (cmake/KeyvaneJuceFixes.cmake).

A patch must say what it is ("# Marker: <text>", then "# Platforms: <list>"), apply cleanly
(a dry run first, so a failing one leaves its files as they were) and leave its marker in a file
it changes. One whose marker is there already is passed over, so running this twice changes
nothing. Needs python3 and a `patch` program (GNU or BSD).
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

PATCH_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "patches", "juce")
PLATFORM_WORDS = {"all", "linux", "macos", "windows"}


def fail(message):
    sys.stderr.write("apply-juce-patches: error: %s\n" % message)
    sys.exit(1)


def patch_names(patch_dir):
    if not os.path.isdir(patch_dir):
        return []
    return sorted(n for n in os.listdir(patch_dir) if n.endswith(".patch"))


def patches_id(patch_dir):
    """First 12 hex digits of the SHA-256 of the lines "<sha256 of the file>  <file name>", one
    per patch in order; cmake/KeyvaneJuceFixes.cmake computes the same."""
    names = patch_names(patch_dir)
    if not names:
        return "none"
    lines = ""
    for name in names:
        with open(os.path.join(patch_dir, name), "rb") as f:
            lines += "%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), name)
    return hashlib.sha256(lines.encode()).hexdigest()[:12]


def read_header(path, name):
    with open(path, "r", encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    marker = next((l[len("# Marker: "):].strip() for l in lines if l.startswith("# Marker: ")), "")
    if not marker:
        fail("patches/juce/%s has no '# Marker:' line in its header" % name)
    index = next(i for i, l in enumerate(lines) if l.startswith("# Marker: "))
    platforms_line = lines[index + 1] if index + 1 < len(lines) else ""
    if not platforms_line.startswith("# Platforms: "):
        fail("patches/juce/%s: the line after '# Marker:' must be '# Platforms: <list>'" % name)
    platforms = platforms_line[len("# Platforms: "):].split()
    if not platforms or any(p not in PLATFORM_WORDS for p in platforms):
        fail("patches/juce/%s: platforms '%s' are not words of '%s'"
             % (name, " ".join(platforms), " ".join(sorted(PLATFORM_WORDS))))
    targets = re.findall(r"^\+\+\+ b/(\S+)", text, re.M)
    if not targets:
        fail("patches/juce/%s changes no file" % name)
    return marker, targets


def run_patch(modules, patch_path, *options):
    with open(patch_path, "rb") as f:
        result = subprocess.run(["patch", "-p1", "-d", modules, "-t", "-N", "-s"] + list(options),
                                stdin=f, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace")


def apply_all(modules, patch_dir):
    if not os.path.isfile(os.path.join(modules, "juce_core", "juce_core.h")):
        fail("%s is not a JUCE modules folder (no juce_core/juce_core.h)" % modules)
    names = patch_names(patch_dir)
    applied = 0
    for name in names:
        path = os.path.join(patch_dir, name)
        marker, targets = read_header(path, name)
        for target in targets:
            file = os.path.join(modules, target)
            if not os.path.isfile(file):
                fail("patches/juce/%s changes %s, which this JUCE does not have" % (name, target))
            # JUCE's sources come with CRLF line endings in some trees and the patches with LF:
            # the files a patch changes are given LF endings first (the compiler takes either).
            with open(file, "rb") as f:
                data = f.read()
            if b"\r\n" in data:
                with open(file, "wb") as f:
                    f.write(data.replace(b"\r\n", b"\n"))
        if has_marker(modules, targets, marker):
            continue  # applied before
        ok, log = run_patch(modules, path, "--dry-run")
        if not ok:
            why = " ".join(l for l in log.splitlines() if re.search(r"fail|reject|malformed|ignor", l, re.I))
            fail("patches/juce/%s no longer applies to this JUCE: %s" % (name, why[:300] or log[:300]))
        existing = {t for t in targets if os.path.exists(os.path.join(modules, t + ".orig"))}
        ok, log = run_patch(modules, path)
        # GNU patch keeps a backup of a file patched at an offset; the tree keeps none.
        for target in targets:
            if target not in existing and os.path.exists(os.path.join(modules, target + ".orig")):
                os.remove(os.path.join(modules, target + ".orig"))
        if not ok:
            fail("patches/juce/%s failed to apply: %s" % (name, log[:300]))
        if not has_marker(modules, targets, marker):
            fail("patches/juce/%s applied but its marker '%s' is in none of the files it changes" % (name, marker))
        applied += 1
    sys.stderr.write("apply-juce-patches: %d of %d fixes applied to %s\n" % (applied, len(names), modules))


def has_marker(modules, targets, marker):
    # The whole marker: "keyvane-fix: a" is not found in "keyvane-fix: a-b".
    pattern = re.compile(re.escape(marker) + r"(?![\w-])")
    for target in targets:
        with open(os.path.join(modules, target), "r", encoding="utf-8", errors="replace") as f:
            if pattern.search(f.read()):
                return True
    return False


def make_patched_copy(tree, modules, target, patch_dir):
    """Copies <tree> (without its .git) beside <target>, patches the copy and then renames it to
    <target>: a copy that exists is complete, and a failed patch leaves nothing behind."""
    if os.path.isfile(os.path.join(target, ".complete")):
        return
    stage = "%s.partial-%d" % (target, os.getpid())
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(tree, stage, symlinks=True, ignore=shutil.ignore_patterns(".git", ".complete"))
    try:
        apply_all(os.path.join(stage, modules), patch_dir)
    except SystemExit:
        shutil.rmtree(stage, ignore_errors=True)
        raise
    open(os.path.join(stage, ".complete"), "w").close()
    try:
        os.rename(stage, target)
    except OSError:
        shutil.rmtree(stage, ignore_errors=True)  # another set-up made the same copy first
        if not os.path.isfile(os.path.join(target, ".complete")):
            fail("could not move the patched copy into %s" % target)


def main(argv):
    patch_dir = os.environ.get("KEYVANE_JUCE_PATCHES", PATCH_DIR)
    if argv == ["--id"]:
        print(patches_id(patch_dir))
    elif len(argv) == 4 and argv[0] == "--copy":
        make_patched_copy(argv[1], argv[2], argv[3], patch_dir)
    elif len(argv) == 1 and not argv[0].startswith("-"):
        apply_all(argv[0], patch_dir)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

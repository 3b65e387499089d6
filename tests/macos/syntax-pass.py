#!/usr/bin/env python3
"""Parses Keyvane's own C++ (sources, tests, benchmarks, fuzzers) as a macOS build would see it.

    syntax-pass.py <build dir> [<jobs> [<path fragment>...]]   (fragments: only the files named so)

The files and their flags come from the build's compile database, so a new file is covered as
soon as CMake knows it; the folders whose programs only Linux builds (see the CMake lists) are
left out. Each file is parsed with clang, -fsyntax-only, with the project's warnings as errors,
through JUCE's macOS branches: __APPLE__ set, Linux's macros unset, the Linux-only definitions
of the build dropped, the stub headers in tests/macos/stubs first on the include path and its
prelude read first (it poisons calls that glibc has and macOS lacks). Canary.cpp is parsed
first and fails unless JUCE took its macOS branch.

What it cannot see: Objective-C++, Apple's frameworks, and differences between Apple's and
GNU's C++ library beyond the poisoned calls; those need a Mac.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
STUBS = os.path.join(HERE, "stubs")

# Our code, and the parts of it that only Linux builds (tests/CMakeLists.txt,
# benchmarks/CMakeLists.txt).
OUR_FOLDERS = ("source", "tests", "benchmarks", "fuzz")
LINUX_ONLY_FOLDERS = ("tests/webview", "tests/host", "benchmarks/editor")

# Definitions a macOS build does not have, and the ones it has instead.
LINUX_DEFINES = ("-DLINUX=1", "-DJUCE_JACK=1", "-DJUCE_ALSA=1", "-DJucePlugin_Build_LV2=1",
                 "-DJucePlugin_Build_AU=0")
MAC_DEFINES = ["-DJucePlugin_Build_LV2=0", "-DJucePlugin_Build_AU=1"]
MAC_MODE = ["-U__linux__", "-U__linux", "-Ulinux", "-U__gnu_linux__", "-U__unix__", "-U__unix", "-Uunix",
            "-D__APPLE__=1", "-D__APPLE_CC__=6000", "-D__MACH__=1",
            "-isystem", STUBS, "-include", os.path.join(STUBS, "keyvane-macos-prelude.h")]


def relative(path):
    return os.path.relpath(os.path.realpath(path), ROOT)


def is_ours(path):
    rel = relative(path)
    return (rel.split(os.sep)[0] in OUR_FOLDERS
            and not any(rel == f or rel.startswith(f + os.sep) for f in LINUX_ONLY_FOLDERS))


def flags_of(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    keep = []
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            i += 2 if a != "-c" else 1
            continue
        if a in ("-isystem", "-include", "-iquote", "-I", "-D", "-U"):
            keep += [a, args[i + 1]]
            i += 2
            continue
        if os.path.realpath(os.path.join(entry["directory"], a)) == os.path.realpath(entry["file"]):
            i += 1
            continue
        if a in LINUX_DEFINES or a.startswith("-fsanitize") or a.startswith("-g") or a.startswith("-O"):
            i += 1
            continue
        # Include folders of Linux system libraries (GTK, WebKitGTK) do not exist on a Mac.
        if a.startswith("-I/usr/") or a.startswith("-isystem/usr/"):
            i += 1
            continue
        keep.append(a)
        i += 1
    return keep


def parse(compiler, file, flags, cwd):
    language = ["-x", "c"] if file.endswith(".c") else ["-x", "c++"]
    cmd = [compiler, "-fsyntax-only"] + MAC_MODE + flags + MAC_DEFINES + language + [file]
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def main(argv):
    if not argv:
        sys.stderr.write(__doc__)
        return 2
    build = argv[0]
    jobs = int(argv[1]) if len(argv) > 1 else os.cpu_count() or 2
    compiler = os.environ.get("KEYVANE_MACOS_CLANG", "clang++")
    with open(os.path.join(build, "compile_commands.json")) as f:
        database = json.load(f)

    entries = {}
    only = argv[2:]
    for entry in database:
        if is_ours(entry["file"]) and (not only or any(o in relative(entry["file"]) for o in only)):
            entries.setdefault(os.path.realpath(entry["file"]), entry)
    if not entries:
        print("macos syntax pass: no files of ours in %s/compile_commands.json" % build)
        return 1

    # The canary takes the flags of a source file of the plug-in.
    model = next((e for p, e in sorted(entries.items()) if relative(p).startswith("source" + os.sep)),
                 next(iter(entries.values())))
    status, output = parse(compiler, os.path.join(HERE, "Canary.cpp"), flags_of(model), model["directory"])
    if status != 0:
        print(output)
        print("macos syntax pass: the canary failed: JUCE's macOS branch was not taken")
        return 1

    started = time.time()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        work = {pool.submit(parse, compiler, path, flags_of(e), e["directory"]): path
                for path, e in sorted(entries.items())}
        for future in concurrent.futures.as_completed(work):
            status, output = future.result()
            if status != 0 or output.strip():
                failures.append((relative(work[future]), output))
    for name, output in sorted(failures):
        print("-- %s\n%s" % (name, output))
    print("macos syntax pass: %d files (%s) through JUCE's macOS branches in %.0f s, %d with errors or warnings"
          % (len(entries), ", ".join(sorted({relative(p).split(os.sep)[0] for p in entries})),
             time.time() - started, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

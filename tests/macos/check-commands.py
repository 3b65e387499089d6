#!/usr/bin/env python3
"""The macOS commands in README.md and docs/macos.md must be the ones the macOS workflow runs.

    check-commands.py

Every line of the shell blocks under README's "On macOS" and in docs/macos.md's "Build" section
must appear, as it stands, in .github/workflows/macos.yml.
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def shell_lines(text):
    return [line.strip() for block in re.findall(r"```sh\n(.*?)```", text, re.S)
            for line in block.splitlines() if line.strip() and not line.strip().startswith("#")]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def main():
    workflow = read(".github/workflows/macos.yml")
    readme = read("README.md")
    macos_part = readme[readme.index("On macOS"):]
    docs = read("docs/macos.md")
    build_part = docs[docs.index("## Build"):docs.index("## What the bundle carries")]
    commands = shell_lines(macos_part[:macos_part.index("```", macos_part.index("```sh") + 5) + 3]) + shell_lines(build_part)
    missing = [c for c in commands if c not in workflow]
    for c in missing:
        print("not in .github/workflows/macos.yml: " + c)
    print("macOS commands in README.md and docs/macos.md: %d, %s" % (len(commands),
          "all run by the workflow" if not missing else "%d not run by the workflow" % len(missing)))
    return 1 if missing or not commands else 0


if __name__ == "__main__":
    sys.exit(main())

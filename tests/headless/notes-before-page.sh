#!/usr/bin/env bash
# A page hears only what came after it opened, in the editor's real web view (WebKitGTK under
# Xvfb): 1,000 notes arrive with no editor, then a stream of numbered notes plays on while the
# editor opens and its page loads. None of the 1,000 reaches the page; every note played after
# the page's load does.
# Usage: tests/headless/notes-before-page.sh <build dir>
build=${1:?usage: notes-before-page.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_home
start_display

export KEYVANE_URL="http://127.0.0.1:$(free_port)/"
run_e2e "$build" --notes-before-page
echo "PASS: a page hears none of the notes from before its editor and all after its load"

#!/usr/bin/env bash
# The editor in its real web view (WebKitGTK under Xvfb): the end-to-end harness hosts the
# processor and its editor, serves a test page on 127.0.0.1 through KEYVANE_URL, and the page
# drives the plug-in through KeyvaneHost alone. The harness checks the page's findings and the
# processor's MIDI output, and prints round-trip and latency figures.
# Usage: tests/headless/editor-web-view.sh <build dir>
build=${1:?usage: editor-web-view.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_home
start_display

export KEYVANE_URL="http://127.0.0.1:$(free_port)/"
run_e2e "$build"
[ -f "$HOME/.config/Keyvane/window-size.txt" ] || fail "the editor wrote no window-size.txt when it closed"
echo "PASS: the page drove the plug-in through KeyvaneHost in the real web view"

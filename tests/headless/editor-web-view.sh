#!/usr/bin/env bash
# The editor in its real web view (WebKitGTK under Xvfb): the end-to-end harness hosts the
# processor and its editor, serves a test page on 127.0.0.1 through KEYVANE_URL, and the page
# drives the plug-in through KeyvaneHost alone. The harness checks the page's findings and the
# processor's MIDI output, and prints round-trip and latency figures.
# Usage: tests/headless/editor-web-view.sh <build dir>
build=${1:?usage: editor-web-view.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

harness="$build/tests/e2e/keyvane_e2e"
[ -x "$harness" ] || fail "no end-to-end harness at $harness (build the keyvane_e2e target)"

start_home
start_display

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export KEYVANE_URL="http://127.0.0.1:$port/"

"$harness" >"$headless_tmp/harness.log" 2>&1 &
harness_pid=$!
headless_pids+=("$harness_pid")

status=0
wait "$harness_pid" || status=$?
grep -E '^(ok|FAIL|figure|PASS|page)' "$headless_tmp/harness.log" || true
[ "$status" -eq 0 ] || fail "the end-to-end harness exited with status $status: $(grep -v '^ok' "$headless_tmp/harness.log" | tail -n 15)"
[ -f "$HOME/.config/Keyvane/window-size.txt" ] || fail "the editor wrote no window-size.txt when it closed"
echo "PASS: the page drove the plug-in through KeyvaneHost in the real web view"

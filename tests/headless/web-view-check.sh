#!/usr/bin/env bash
# Texts, hostile messages, listener removal and a dead helper in the editor's real web view
# (WebKitGTK under Xvfb; see tests/webview/WebViewCheck.cpp), then the other way round: the
# program holding the editor is killed, and its orphaned web view helper must exit on its own.
# With KEYVANE_SCREENSHOTS naming a folder, the page with the texts is captured there.
# Usage: tests/headless/web-view-check.sh <build dir>
build=${1:?usage: web-view-check.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

check="$build/tests/webview/keyvane_webview_check"
[ -x "$check" ] || fail "no web view check at $check (build the keyvane_webview_check target)"

start_home
start_display
serve_page "$(dirname "${BASH_SOURCE[0]}")/../webview/page"

log="$headless_tmp/webview-check.log"
status=0
"$check" >"$log" 2>&1 &
pid=$!
headless_pids+=("$pid")
wait "$pid" || status=$?
grep -E '^(ok|FAIL|PASS|figure|screenshot)' "$log" || true
[ "$status" -eq 0 ] || fail "the web view check exited with status $status: $(grep -vE '^(ok|figure)' "$log" | tail -n 20)"

# The host dies with its editor open: the helper must notice and exit, with WebKit's processes.
"$check" --hold-editor >"$headless_tmp/hold.log" 2>&1 &
pid=$!
headless_pids+=("$pid")
wait_for 60 grep -q 'holding the editor open' "$headless_tmp/hold.log" ||
    fail "the editor did not come up: $(tail -n 5 "$headless_tmp/hold.log")"
helper=$(pgrep -P "$pid" -f -- --juce-gtkwebkitfork-child | head -n 1 || true)
[ -n "$helper" ] || fail "no web view helper below pid $pid"
below=$(pgrep -P "$helper" | tr '\n' ' ' || true)
kill -KILL "$pid"
gone() {
    local p
    for p in "$@"; do
        [ -d "/proc/$p" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$p/stat" 2>/dev/null && return 1
    done
    return 0
}
# shellcheck disable=SC2086
if wait_for 10 gone "$helper" $below; then
    echo "ok   the orphaned web view helper (pid $helper) and its WebKit processes ($below) exited after the host was killed"
else
    fail "the orphaned helper or its WebKit processes still run 10 s after the host was killed: $(ps -o pid,stat,pcpu,args -p "$helper" $below | tail -n +2)"
fi
echo "PASS: texts, hostile messages, listener removal and a dead helper in the real web view"

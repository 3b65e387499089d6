#!/usr/bin/env bash
# The sanitizer build's VST3 in the host check, unloaded while its update job waits on a silent
# server: the editor is closed (under 100 ms) and the library unloaded at once (under 250 ms),
# and no code of the plug-in may run afterwards: where the system keeps the library mapped, the
# check makes its code pages inaccessible, so a thread left behind crashes with the sanitizer's
# report. Then embedded windows deleted while a resize of theirs is still posted (the sanitizer
# reports any use of the freed window at once).
# Usage: tests/host/unload-under-asan.sh <sanitizer build dir>
#   (KEYVANE_KEEP_LOG=<prefix> keeps the logs as <prefix>.unload.log and <prefix>.xembed.log)
build=${1:?usage: unload-under-asan.sh <sanitizer build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/../headless/lib.sh"

check="$build/tests/host/keyvane_host_check"
probe="$build/tests/host/libkeyvane_connect_probe.so"
vst3=$(ls -d "$build"/Keyvane_artefacts/*/VST3/Keyvane.vst3 2>/dev/null | head -n 1 || true)
[ -x "$check" ] && [ -f "$probe" ] && [ -n "$vst3" ] ||
    fail "build keyvane_host_check (with the VST3 and the connect() probe) in $build first"

start_home
start_display
serve_page "$(dirname "${BASH_SOURCE[0]}")/page"

# under_asan <log name> <ASAN_OPTIONS> <command...>: runs it, prints its result lines, fails with
# its log's end. Leaks are the unit tests' business (the web view's helper and WebKit keep memory
# to the end by design); here any crash or error ends the run.
under_asan() {
    local log="$headless_tmp/$1.log" options=$2 status=0
    shift 2
    ASAN_OPTIONS="$options" "$@" >"$log" 2>&1 || status=$?
    [ -z "${KEYVANE_KEEP_LOG:-}" ] || cp "$log" "$KEYVANE_KEEP_LOG.$(basename "$log")"
    grep -E '^(ok|FAIL|PASS|figure|note)' "$log" || true
    [ "$status" -eq 0 ] || fail "the host check exited with status $status: $(grep -vE '^(ok|figure)' "$log" | tail -n 30)"
}

# The probe comes before the sanitizer's runtime in the library order, which the sanitizer
# accepts with verify_asan_link_order=0.
under_asan unload "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0" \
    env LD_PRELOAD="$probe" "$check" unload-while-job-waits VST3 "$vst3"
under_asan xembed "detect_leaks=0:abort_on_error=1" "$check" xembed-deleted-before-configure VST3 "$vst3"

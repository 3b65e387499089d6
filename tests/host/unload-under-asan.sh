#!/usr/bin/env bash
# The sanitizer build's VST3 in the host check, unloaded while its update job waits on a silent
# server: the editor is closed (under 100 ms) and the library unloaded at once (under 250 ms),
# and no code of the plug-in may run afterwards: where the system keeps the library mapped, the
# check makes its code pages inaccessible, so a thread left behind crashes with the sanitizer's
# report.
# Usage: tests/host/unload-under-asan.sh <sanitizer build dir>   (KEYVANE_KEEP_LOG=<file> keeps the log)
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

# The probe comes before the sanitizer's runtime in the library order, which the sanitizer
# accepts with verify_asan_link_order=0. Leaks are the unit tests' business (the web view's
# helper and WebKit keep memory to the end by design); here any crash or error ends the run.
log="${KEYVANE_KEEP_LOG:-$headless_tmp/unload.log}"
status=0
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:verify_asan_link_order=0" LD_PRELOAD="$probe" \
    "$check" unload-while-job-waits VST3 "$vst3" >"$log" 2>&1 || status=$?
grep -E '^(ok|FAIL|PASS|figure|note)' "$log" || true
[ "$status" -eq 0 ] || fail "the host check exited with status $status: $(grep -vE '^(ok|figure)' "$log" | tail -n 30)"

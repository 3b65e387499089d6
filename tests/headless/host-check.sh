#!/usr/bin/env bash
# The built plug-in in a host of our own (tests/host: JUCE's plug-in hosting loads the VST3 and
# LV2 bundles, as a DAW would):
#   1. with DISPLAY unset, loading and running the plug-in attempts no X connection (every
#      connect() of the host and its children is traced; none may go to an X server's socket);
#   2. under Xvfb, the editor opened and closed 100 times with the audio thread running, for
#      each format: descriptors, threads and child processes flat after the first few opens,
#      memory within a bound (the figures are printed).
# Usage: tests/headless/host-check.sh <build dir> [cycles]
build=${1:?usage: host-check.sh <build dir> [cycles]}
cycles=${2:-100}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

check="$build/tests/host/keyvane_host_check"
[ -x "$check" ] || fail "no host check at $check (build the keyvane_host_check target)"
vst3=$(ls -d "$build"/Keyvane_artefacts/*/VST3/Keyvane.vst3 2>/dev/null | head -n 1 || true)
lv2=$(ls -d "$build"/Keyvane_artefacts/*/LV2/Keyvane.lv2 2>/dev/null | head -n 1 || true)
[ -n "$vst3" ] && [ -n "$lv2" ] || fail "the VST3 and LV2 bundles are not built in $build"

# run_check <log name> <command...>: runs it, prints its result lines, fails with its log's end.
run_check() {
    local log="$headless_tmp/$1.log" status=0
    shift
    "$@" >"$log" 2>&1 &
    local pid=$!
    headless_pids+=("$pid")
    wait "$pid" || status=$?
    grep -E '^(ok|FAIL|PASS|figure|note)' "$log" || true
    [ "$status" -eq 0 ] || fail "$* exited with status $status: $(grep -vE '^(ok|figure)' "$log" | tail -n 20)"
}

start_home

# 1. No display: the X connection is looked for in the system calls themselves.
for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    trace="$headless_tmp/connect-$format.log"
    run_check "no-display-$format" env -u DISPLAY strace -f -qq -e trace=connect -e signal=none -o "$trace" \
        "$check" no-display "$format" "$bundle"
    if grep -E 'X11-unix|htons\(60[0-9]{2}\)' "$trace"; then
        fail "$format: with DISPLAY unset the host or the plug-in tried to reach an X server (above)"
    fi
    echo "ok   $format: with DISPLAY unset no connect() went to an X server ($(grep -c 'connect(' "$trace") connect calls traced)"
done

# 2. Editor cycles under Xvfb, the editor's start page served on 127.0.0.1.
start_display
serve_page "$(dirname "${BASH_SOURCE[0]}")/../host/page"

for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    run_check "editor-cycles-$format" "$check" editor-cycles "$format" "$bundle" --cycles "$cycles"
done
echo "PASS: the built VST3 and LV2 bundles in JUCE's hosting: no X connection without a display, resources flat over $cycles editor opens"

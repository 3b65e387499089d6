#!/usr/bin/env bash
# The built plug-in in a host of our own (tests/host: JUCE's plug-in hosting loads the VST3 and
# LV2 bundles, as a DAW would):
#   1. with DISPLAY unset, loading and running the plug-in attempts no X connection (every
#      connect() of the host and its children is recorded by a preloaded probe; none may go to
#      an X server); a control run with a display shows that the probe does see X connections;
#   2. under Xvfb, the editor opened and closed 100 times with the audio thread running, for
#      each format: descriptors, threads and child processes flat after the first few opens,
#      memory within a bound (the figures are printed);
#   3. state that hosts restore, for each format: the host's program comes back with the state
#      (no MIDI sent for it), and a tone restored into a freshly loaded instance reaches the
#      host in the block after the first, which a host may throw away.
#   4. for each format: the web view fills the editor at a table of sizes the host gives it, and
#      opening the editor (also after hasEditor(), as JUCE's hosts do) costs the site one job;
#   5. an embedded window deleted with a resize of its own still posted leaves no call behind.
# The unload while an update job waits runs in the sanitizer build (tests/host/unload-under-asan.sh).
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

probe="$build/tests/host/libkeyvane_connect_probe.so"
[ -f "$probe" ] || fail "no connect() probe at $probe (build the keyvane_connect_probe target)"
x_connections='X11-unix|^inet 60[0-9][0-9]$'

# no_display_run <format> <bundle> <log name>: the no-display scenario with every connect() recorded.
no_display_run() {
    local record="$headless_tmp/connect-$3.log"
    : >"$record"
    run_check "$3" env KEYVANE_CONNECT_LOG="$record" LD_PRELOAD="$probe" "$check" no-display "$1" "$2"
    connections=$(grep -cE "$x_connections" "$record" || true)
    recorded=$(grep -c . "$record" || true)
}

# 1. No display: the X connection is looked for in the connect() calls themselves.
for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    (
        unset DISPLAY
        no_display_run "$format" "$bundle" "no-display-$format"
        [ "$connections" -eq 0 ] ||
            fail "$format: with DISPLAY unset the host or the plug-in tried to reach an X server: $(grep -E "$x_connections" "$headless_tmp/connect-no-display-$format.log" | sort | uniq -c | tr '\n' ' ')"
        echo "ok   $format: with DISPLAY unset no connect() went to an X server ($recorded connect calls recorded)"
    )
done

start_display
# The control: with a display, the same run's X connection shows in the record.
no_display_run LV2 "$lv2" control-with-display
[ "$connections" -gt 0 ] || fail "the connect() probe saw no X connection even with DISPLAY=$DISPLAY: the check above proves nothing"
echo "ok   control: with DISPLAY=$DISPLAY the probe recorded $connections connect calls to the X server"

# 2. Editor cycles under Xvfb, the editor's start page served on 127.0.0.1.
serve_page "$(dirname "${BASH_SOURCE[0]}")/../host/page"

for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    run_check "editor-cycles-$format" "$check" editor-cycles "$format" "$bundle" --cycles "$cycles"
done
# 3. State that hosts restore. The start page selects the tone {"msb": 121, "lsb": 5, "pc": 3, "ch": 10}.
tone='%7B%22msb%22%3A121%2C%22lsb%22%3A5%2C%22pc%22%3A3%2C%22ch%22%3A10%7D'
for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    run_check "program-restore-$format" "$check" program-restore "$format" "$bundle"
    run_check "restored-tone-$format" env KEYVANE_URL="${KEYVANE_URL}?tone=$tone" "$check" restored-tone "$format" "$bundle"
done
# 4. The editor's window: the web view fills it at every size the host gives; each open costs
#    the product site one update job (the site is a counting server, reached through the probe).
for format in VST3 LV2; do
    bundle=$vst3
    [ "$format" = LV2 ] && bundle=$lv2
    run_check "editor-fills-$format" "$check" editor-fills "$format" "$bundle"
    run_check "update-jobs-per-open-$format" env LD_PRELOAD="$probe" "$check" update-jobs-per-open "$format" "$bundle"
done
# 5. An embedded window deleted while a resize of its own is still posted (as an editor closed
#    right after a move or resize): the posted calls must do nothing. glibc scribbles over freed
#    memory here, so a call that still used it would crash.
run_check xembed-deleted-before-configure env GLIBC_TUNABLES=glibc.malloc.perturb=165 \
    "$check" xembed-deleted-before-configure VST3 "$vst3"
echo "PASS: the built VST3 and LV2 bundles in JUCE's hosting: no X connection without a display, resources flat over $cycles editor opens, the host's program and a restored tone come back, the web view fills the editor at every size, one update job per open"

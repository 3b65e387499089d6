#!/usr/bin/env bash
# Loads the LV2 build in jalv on a private JACK server (dummy driver), plays notes into it
# with jack_midiseq and listens to its MIDI output: incoming MIDI must never come out (the
# plug-in swallows it), the notes must demonstrably flow (a second listener on the sequencer
# sees them), and the plug-in must keep running.
# Usage: tests/headless/lv2-swallows-input.sh <build dir>
build=${1:?usage: lv2-swallows-input.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bundle=$(ls -d "$build"/Keyvane_artefacts/*/LV2/Keyvane.lv2 2>/dev/null | head -n 1)
[ -d "$bundle" ] || fail "no LV2 bundle under $build (build the Keyvane_LV2 target)"
export LV2_PATH=$(cd "$(dirname "$bundle")" && pwd)

start_home
start_jack

# jalv reads commands from standard input and stops at its end: keep it open with a FIFO
# that this script holds until it exits.
mkfifo "$headless_tmp/jalv-in"
jalv -n keyvane urn:example:keyvane <"$headless_tmp/jalv-in" >"$headless_tmp/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$headless_tmp/jalv-in"
headless_pids+=("$jalv_pid")
plugin_ports() { jack_lsp | grep -q '^keyvane:out$' && jack_lsp | grep -q '^keyvane:in$'; }
wait_for 20 plugin_ports || fail "jalv did not load the plug-in: $(tail -n 5 "$headless_tmp/jalv.log")"

jack_midi_dump plugin-out >"$headless_tmp/plugin-out.log" 2>&1 &
headless_pids+=($!)
jack_midi_dump sequencer-out >"$headless_tmp/sequencer-out.log" 2>&1 &
headless_pids+=($!)
# Half a second loop at 48 kHz: C4 for 8000 samples, D#4 at 12000 for 8000 samples.
jack_midiseq sequencer 24000 0 60 8000 12000 63 8000 >"$headless_tmp/seq.log" 2>&1 &
headless_pids+=($!)

ports_up() { jack_lsp | grep -q '^plugin-out:input$' && jack_lsp | grep -q '^sequencer-out:input$' && jack_lsp | grep -q '^sequencer:out$'; }
wait_for 10 ports_up || fail "the JACK MIDI tools did not start"
jack_connect keyvane:out plugin-out:input
jack_connect sequencer:out sequencer-out:input
jack_connect sequencer:out keyvane:in

sleep 3

sent=$(grep -c 'note on' "$headless_tmp/sequencer-out.log" || true)
leaked=$(grep -c . "$headless_tmp/plugin-out.log" || true)
[ "$sent" -ge 4 ] || fail "the sequencer sent only $sent note-ons: the test saw no traffic"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died: $(tail -n 5 "$headless_tmp/jalv.log")"
[ "$leaked" -eq 0 ] || fail "the plug-in passed incoming MIDI through: $(head -n 3 "$headless_tmp/plugin-out.log")"

stop_with_sigint "$jalv_pid" 10 || fail "jalv did not stop on SIGINT"
echo "PASS: $sent note-ons went into the LV2 plug-in in jalv, none came out, the host kept running"

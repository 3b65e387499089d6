#!/usr/bin/env bash
# Keyvane in a real DAW: Ardour 7 (Debian's), headless through its Lua session interpreter
# (ardour7-lua) on the "None (Dummy)" engine, loading the VST3 and LV2 that scripts/install.sh
# put into a private per-user layout (a temporary HOME):
#   1. scan: Ardour's VST3 scanner (ardour-vst3-scanner, as Ardour runs it) indexes the bundle,
#      and Ardour lists both formats with no error in its scan log;
#   2. instantiate both on MIDI tracks, between two taps (a small Lua processor of this test);
#   3. a region of notes recorded on those tracks plays into the plug-ins: the tap before them
#      sees the notes, the tap after them sees none (incoming MIDI is swallowed);
#   4. the host selects program 8 (Ardour lists the plug-in's programs as presets): the
#      Program Change C0 07 comes out after the plug-in;
#   5. a tone put into the plug-in's saved state survives: the session opens with it (the
#      plug-in sends the tone, B9 00 79 / B9 20 05 / C9 03), Ardour saves the plug-in's state
#      again (read back from the saved session: the plug-in's own serialisation with the tone),
#      and a second close and reopen sends the tone once more.
# Prints the scan, instantiation and load times (session-create-ms and session-load-ms include
# the fixed 1 s that ardour7-lua waits after opening a session). Every Ardour run is bounded by
# a timeout.
# Usage: tests/headless/ardour.sh <build dir>   (all formats built)
set -euo pipefail
name=ardour
fail() {
    echo "$name: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] || { echo "usage: $0 <build dir>" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$root/tests/headless/ardour"
build=$(cd "$1" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua "$scanner" python3 timeout; do
    command -v "$tool" >/dev/null || fail "'$tool' is missing (Debian package ardour; scripts/setup.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/keyvane-ardour.XXXXXX")
cleanup() {
    if [ -n "${KEYVANE_KEEP_WORK:-}" ]; then echo "$name: work kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"
# No display: nothing here opens a window, and the plug-in must not reach for one.
unset DISPLAY WAYLAND_DISPLAY
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# ---- The private per-user layout -------------------------------------------------------------------
"$root/scripts/install.sh" --build "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "scripts/install.sh failed"; }
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$here"/keyvane_test_notes.lua "$here"/keyvane_test_tap.lua "$XDG_CONFIG_HOME/ardour7/scripts/"
echo "$name: Ardour $(dpkg-query -W -f='${Version}' ardour 2>/dev/null || echo '(version unknown)'), engine \"None (Dummy)\", HOME $HOME"

# ---- 1. Scan -------------------------------------------------------------------------------------------
# Ardour trusts a scan only when its cache file is strictly newer than the module (whole
# seconds): a scan within the second of the install would be taken as stale.
sleep 1.1
started=$(date +%s%N)
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$HOME/.vst3/Keyvane.vst3" >"$work/scan.log" 2>&1 ||
    { cat "$work/scan.log"; fail "ardour-vst3-scanner failed on the installed VST3"; }
scan_ms=$(ms_since "$started")
grep -q "Found Plugin: Keyvane" "$work/scan.log" || { cat "$work/scan.log"; fail "the VST3 scanner did not find Keyvane"; }
ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null 2>&1 || fail "the VST3 scanner wrote no cache file"
echo "figure vst3-scan-ms $scan_ms"

# run_ardour <log> <session.lua arguments...>: one bounded headless Ardour run
run_ardour() {
    local log=$1 status=0
    shift
    local started
    started=$(date +%s%N)
    (cd "$here" && timeout 120 ardour7-lua session.lua "$@") >"$log" 2>&1 || status=$?
    echo "figure ardour-run-$1-ms $(ms_since "$started")"
    grep -E '^(figure|listed|notes|preset)' "$log" || true
    if grep -q '^FAIL' "$log" || [ "$status" -ne 0 ]; then
        grep -vE '^(in|out|mark) ' "$log" | tail -n 20 >&2
        fail "Ardour ($1) $(grep -m1 '^FAIL' "$log" || echo "ended with status $status")"
    fi
}
# messages <log> <in|out> <format> <step>: what a tap saw during one step of a run
messages() {
    awk -v side="$2" -v fmt="$3" -v step="$4" '
        $1 == "mark" && $2 == fmt { current = $3; next }
        $1 == side && $2 == fmt && current == step { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$1"
}

session="$work/session"
run_ardour "$work/create.log" create "$session" keyvane
scan_log="$XDG_CONFIG_HOME/ardour7/plugin_metadata/scan_log"
for entry in 'type="LV2" path="urn:example:keyvane"' "type=\"VST3\" path=\"$HOME/.vst3/Keyvane.vst3\""; do
    grep -F "$entry" "$scan_log" | grep -q 'scan-result="0"' ||
        fail "Ardour's scan log has no clean entry for $entry: $(grep -F "$entry" "$scan_log" || echo missing)"
done
grep -q '^listed ABCDEF' "$work/create.log" && grep -q '^listed urn:example:keyvane' "$work/create.log" ||
    fail "Ardour does not list both formats of Keyvane"
echo "$name: scanned without error: VST3 and LV2 in Ardour's scan log, both listed"

for fmt in LV2 VST3; do
    # 2 and 3: instantiated (the run fails otherwise); the region's notes go in, none come out.
    notes=$(awk -v f="$fmt" '$1 == "notes" && $2 == f { print $3 }' "$work/create.log")
    [ "${notes:-0}" -ge 3 ] || fail "$fmt: the recorded region holds ${notes:-no} notes"
    played=$(messages "$work/create.log" in "$fmt" playback | grep -c '^9' || true)
    [ "$played" -ge 3 ] || fail "$fmt: only $played note-ons from the region reached the plug-in"
    leaked=$(for step in recording playback; do messages "$work/create.log" out "$fmt" "$step"; done)
    [ -z "$leaked" ] || fail "$fmt: MIDI came out of the plug-in while notes went in: $(echo $leaked)"
    echo "$name: $fmt: instantiated; $played note-ons from a region of $notes notes went in, nothing came out"
    # 4. The host's program selection.
    program=$(messages "$work/create.log" out "$fmt" program)
    [ "$program" = "c0 07" ] || fail "$fmt: selecting program 8 sent '$(echo $program)' instead of c0 07"
    echo "$name: $fmt: the host's program 8 went out as $program"
done

# ---- 5. A tone in the saved state -------------------------------------------------------------------
state=$(python3 "$here/plugin_state.py" read "$session" keyvane)
echo "$name: saved states: $(echo "$state" | tr '\n' ';')"
# The host's program 8, selected above, is kept with the state ("program" counts from 0).
grep -qx 'LV2 {"tone": null, "ui": "", "w": 0, "h": 0, "v": 2, "program": 7}' <<<"$state" &&
    grep -qx 'VST3 {"tone": null, "ui": "", "w": 0, "h": 0, "v": 2, "program": 7}' <<<"$state" ||
    fail "the new session does not hold the plug-in's fresh state with the host's program"
# Written in another form than the plug-in's own, so that reading the plug-in's form back
# proves the plug-in restored and saved it again.
tone_state='{"v":2,"ui":"{\"page\":1}","tone":{"name":"Grand","id":"g-1","msb":121,"lsb":5,"pc":3,"ch":10}}'
python3 "$here/plugin_state.py" write "$session" keyvane "$tone_state"
expected_tone=$'b9 00 79\nb9 20 05\nc9 03'
for round in 1 2; do
    run_ardour "$work/reopen$round.log" reopen "$session" keyvane
    for fmt in LV2 VST3; do
        sent=$(messages "$work/reopen$round.log" out "$fmt" reopened)
        # Ardour keeps its own program selection for a VST3 (the program parameter) and sets
        # it again on opening: program 8 then goes out on the restored tone's channel too.
        [ "$fmt" = VST3 ] && sent=$(grep -vx 'c9 07' <<<"$sent" || true)
        if [ "$fmt" = LV2 ] && [ -z "$sent" ]; then
            echo "$name: known: LV2 in Ardour $(dpkg-query -W -f='${Version}' ardour 2>/dev/null): the restored tone's messages do not reach the track" \
                "when the session opens (the state itself is restored and saved again, checked below). Cause, in Ardour's" \
                "LV2 host: LV2Plugin::set_state restores the state and then calls latency_compute_run(), which runs the" \
                "plug-in once on its own with scratch buffers to read its latency port; the tone pending from the restore" \
                "goes out in that run and is dropped. Restoring while running does send it (lv2-state-roundtrip.sh, jalv)."
            continue
        fi
        # A restored tone goes out in the first two blocks after the restore (a host may throw
        # the first away): a host that keeps every block sees it twice in a row.
        if [ "$sent" = "$expected_tone"$'\n'"$expected_tone" ]; then
            echo "$name: $fmt: round $round: the session opened with the tone, sent again in the next block: $(echo $sent)"
            continue
        fi
        [ "$sent" = "$expected_tone" ] ||
            fail "$fmt: reopening the session (round $round) sent '$(echo $sent)' instead of the tone's $(echo $expected_tone)"
        echo "$name: $fmt: round $round: the session opened with the tone: $(echo $sent)"
    done
    state=$(python3 "$here/plugin_state.py" read "$session" keyvane)
    for fmt in LV2 VST3; do
        # Ardour sets its own program selection again on opening, which the state then keeps.
        expected="$fmt {\"tone\": {\"name\": \"Grand\", \"id\": \"g-1\", \"msb\": 121, \"lsb\": 5, \"pc\": 3, \"ch\": 10}, \"ui\": \"{\\\"page\\\":1}\", \"w\": 0, \"h\": 0, \"v\": 2"
        grep -qxF -e "$expected}" -e "$expected, \"program\": 7}" <<<"$state" ||
            fail "$fmt: the session saved after reopening (round $round) does not hold the tone in the plug-in's own form: $(grep "^$fmt" <<<"$state")"
    done
    echo "$name: round $round: saved again by both formats with the tone: $(grep '^VST3' <<<"$state" | cut -d' ' -f2-)"
done
echo "$name: not checked headless: the plug-in's editor window (ardour7-lua runs no GUI, so Ardour never opens plug-in windows)"
echo "$name: PASS"

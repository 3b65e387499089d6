#!/usr/bin/env bash
# Round trip of the plug-in state through a real LV2 host.
#
# Starts a private JACK server on the dummy driver, loads the LV2 build in jalv with a saved
# state directory (-l) that holds a tone, and listens to the plug-in's MIDI output:
#   1. the state loaded at start-up put the tone's channel (10) back: the host's program 8
#      then goes out as C9 07;
#   2. the same state directory restored again while running (jalv's "preset" command runs the
#      same LV2 state restore) sends the tone's Bank Select and Program Change: B9 00 79, B9 20 05,
#      C9 03, at frame 0 of one cycle.
# The tone of a start-up restore goes out in the very first cycle, before any JACK client can
# be connected to the plug-in's output, which is why step 2 restores again while listening.
#
# Usage: tests/headless/lv2-state-roundtrip.sh <build dir>   (e.g. build/release, with the
# Keyvane_LV2 target built). Exits non-zero with the reason when the bytes are not seen.
# KEYVANE_KEEP_WORK=1 keeps the logs and the state directory.
set -euo pipefail

name=lv2-state-roundtrip
fail() {
    echo "$name: FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || { echo "usage: $0 <build dir>" >&2; exit 2; }
[ -d "$1" ] || fail "no build directory '$1'"
build=$(cd "$1" && pwd) # lilv takes only absolute paths

for tool in jackd jalv jack_midi_dump jack_connect jack_lsp python3 stdbuf setsid timeout; do
    command -v "$tool" >/dev/null || fail "'$tool' is not installed (jackd2, jalv, python3, coreutils, util-linux)"
done

bundle=$(find "$build" -type d -path '*/LV2/Keyvane.lv2' -print -quit)
[ -n "$bundle" ] && [ -f "$bundle/manifest.ttl" ] && [ -f "$bundle/libKeyvane.so" ] ||
    fail "no LV2 bundle under '$build' (build it with: cmake --build $build --target Keyvane_LV2)"
plugin=$(awk '/^<[^>]*>$/ { subject = $0 } /a lv2:Plugin/ { gsub(/[<>]/, "", subject); print subject; exit }' \
    "$bundle/manifest.ttl")
[ -n "$plugin" ] || fail "no plug-in URI in $bundle/manifest.ttl"

work=$(mktemp -d "${TMPDIR:-/tmp}/keyvane-lv2.XXXXXX")
jackd_pid= jalv_pid= dump_pid=

# stop <pid> <signal>: signal one process we started, give it 10 s, then kill it.
stop() {
    local pid=$1 signal=$2 i
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill -s "$signal" "$pid" 2>/dev/null || true
    for i in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$name: pid $pid ignored SIG$signal for 10 s; killing it" >&2
        kill -s KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    exec 3>&- 2>/dev/null || true
    stop "$jalv_pid" INT
    stop "$dump_pid" INT
    stop "$jackd_pid" TERM
    if [ -n "${KEYVANE_KEEP_WORK:-}" ]; then
        echo "$name: logs and state kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

show_logs() {
    local f
    for f in "$work"/*.log; do
        [ -s "$f" ] || continue
        echo "---- $(basename "$f")" >&2
        tail -n 20 "$f" >&2
    done
}

# wait_for <seconds> <what> <command...>: polls the command until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@"; do
        if ((SECONDS >= deadline)); then
            show_logs
            fail "timed out waiting for $what"
        fi
        for pid in "$jackd_pid" "$jalv_pid" "$dump_pid"; do
            if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
                show_logs
                fail "a process we started (pid $pid) ended while waiting for $what"
            fi
        done
        sleep 0.1
    done
}

# ---- A private JACK server on the dummy driver ----------------------------------------------
# A fixed server name: JACK reclaims a registry entry only for a dead server of the same name.
export JACK_DEFAULT_SERVER="keyvane-lv2-state-roundtrip"
if ! pgrep -x jackd >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_keyvane-* 2>/dev/null || true
fi
export JACK_NO_START_SERVER=1 # clients must never start a server of their own
setsid jackd --no-realtime -d dummy -r 48000 -p 2048 >"$work/jackd.log" 2>&1 </dev/null &
jackd_pid=$!
server_up() { timeout 5 jack_lsp >/dev/null 2>&1; }
wait_for 20 "the JACK server '$JACK_DEFAULT_SERVER'" server_up

# ---- The saved state: a state directory as jalv saves one, also loadable as a preset --------
state_text='{"tone": {"name": "Grand", "id": "g-1", "msb": 121, "lsb": 5, "pc": 3, "ch": 10}, "ui": "{\"page\": 1}", "w": 1000, "h": 700, "v": 2}'
state_dir="$work/presets/keyvane-tone.lv2"
mkdir -p "$state_dir"
# The LV2 wrapper keeps the state block under <plug-in URI>:StateString as an atom:String in
# JUCE's own base-64 form: "<byte count>." then 6-bit groups, least significant bits first,
# from the alphabet below.
blob=$(STATE_TEXT="$state_text" python3 -c '
import os
data = os.environ["STATE_TEXT"].encode("utf-8")
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
groups = (len(data) * 8 + 5) // 6
print(f"{len(data)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range(groups)))
')
cat >"$state_dir/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<state.ttl>
	a pset:Preset ;
	lv2:appliesTo <$plugin> ;
	rdfs:seeAlso <state.ttl> .
EOF
cat >"$state_dir/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$plugin> ;
	rdfs:label "Keyvane test tone" ;
	state:state [
		<$plugin:StateString> "$blob"
	] .
EOF
state_uri="file://$state_dir/state.ttl"

# ---- jalv with the state loaded at start-up ---------------------------------------------------
mkfifo "$work/commands"
exec 3<>"$work/commands" # held open so that jalv's prompt never sees the end of its input
client=keyvane
LV2_PATH="$(dirname "$bundle"):$work/presets" setsid stdbuf -oL -eL \
    jalv -x -n "$client" -l "$state_dir" "$plugin" <"$work/commands" >"$work/jalv.log" 2>&1 3>&- &
jalv_pid=$!
port_exists() { timeout 5 jack_lsp 2>/dev/null | grep -qxF "$1"; }
wait_for 60 "jalv to load $plugin and show its MIDI output" port_exists "$client:out"

monitor=keyvane-monitor
stdbuf -oL jack_midi_dump "$monitor" >"$work/midi.log" 2>&1 </dev/null 3>&- &
dump_pid=$!
wait_for 20 "the MIDI monitor's input" port_exists "$monitor:input"
connected() { timeout 5 jack_connect "$client:out" "$monitor:input" >/dev/null 2>&1; }
wait_for 20 "the connection $client:out -> $monitor:input" connected

# Messages seen so far, one per line as "<frame>: <hex bytes>".
seen() { sed -nE 's/^ *([0-9]+): (([0-9a-f]{2} ?)+).*$/\1: \2/p' "$work/midi.log" | sed -E 's/ +$//'; }
count_seen() { seen | wc -l; }

# send_and_expect <command> <messages> <why>: sends a command to jalv's prompt and waits for
# exactly these messages, in one go, on the plug-in's output. On a loaded machine JACK may
# skip the monitor's cycle (an xrun) and lose what the plug-in sent in it, so a command that
# shows nothing at all within 5 s is sent again, twice at most; anything other than the
# expected messages fails at once.
send_and_expect() {
    local command=$1 expected=$2 why=$3 attempt before new deadline
    for attempt in 1 2 3; do
        before=$(count_seen)
        echo "$command" >&3
        deadline=$((SECONDS + 5))
        while :; do
            new=$(seen | tail -n +$((before + 1)))
            if [ -n "$new" ]; then
                sleep 0.5 # the rest of the same cycle
                new=$(seen | tail -n +$((before + 1)))
                [ "$new" = "$expected" ] && return 0
                echo "$name: after '$command' expected:" >&2
                printf '%s\n' "$expected" >&2
                echo "$name: but saw:" >&2
                printf '%s\n' "$new" >&2
                show_logs
                fail "$why"
            fi
            ((SECONDS < deadline)) || break
            sleep 0.1
        done
        echo "$name: nothing seen after '$command' (attempt $attempt of 3)" >&2
    done
    show_logs
    fail "$why (nothing arrived on $client:out)"
}

# Anything seen before the first command is the start-up restore's tone, caught only when
# the monitor happened to be connected before the plug-in's first cycle.
sleep 0.5
early=$(seen)

# 1. The start-up restore put the tone's channel back: the host's program 8 goes out on it.
send_and_expect "preset $plugin:preset8" "0: c9 07" \
    "the host's program 8 did not go out on the restored tone's channel 10"

# 2. Restoring the same state directory again while running sends the tone itself. jalv
# finds the state only once it has listed the plug-in's presets, ours among them.
echo "presets" >&3
listed() { grep -qF "$state_uri" "$work/jalv.log"; }
wait_for 20 "jalv to list the state directory among the presets" listed
# A restored tone goes out in the first two blocks after the restore (some hosts throw the
# first away); jalv keeps every block, so it arrives twice in a row.
send_and_expect "preset $state_uri" $'0: b9 00 79\n0: b9 20 05\n0: c9 03\n0: b9 00 79\n0: b9 20 05\n0: c9 03' \
    "restoring the state did not send the tone's Bank Select and Program Change (in two blocks)"

echo "$name: host jalv $(dpkg-query -W -f='${Version}' jalv 2>/dev/null || echo '(version unknown)'), JACK dummy driver, 48000 Hz, 2048 frames"
[ -z "$early" ] || echo "$name: the start-up tone was caught too: $(echo $early)"
echo "$name: seen on $client:out (frame: bytes):"
seen | sed 's/^/    /'
echo "$name: PASS"

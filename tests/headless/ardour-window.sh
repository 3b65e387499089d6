#!/usr/bin/env bash
# Keyvane in Ardour 7's real window (Debian's ardour), as a musician meets it: Ardour's GUI
# on a private X display (Xvfb) with the openbox window manager, on a private JACK server
# (dummy driver), the VST3 and the LV2 installed by scripts/install.sh into a private HOME.
# A session holds one MIDI track per format (Keyvane, then a small Lua processor that marks the
# host's transport starting and stopping on the track's output, FA / FC); jack_midi_dump logs
# the tracks' MIDI output. The studio (site/) is served locally with a test probe
# (ardour-window/probe.js) that reports where its controls are and when the page gains or
# loses the keyboard, through the same MIDI output. Keys and clicks go in through XTEST
# (xdotool), as a user's would. For each format, in a fresh Ardour opening the session with
# the plug-in's window open:
#   1. the editor opens at the display default for a fresh project (the screen's width x 0.28
#      within 480..680, its height less 100) and shows the studio;
#   2. a click on the first tone sends its bytes out of the track (B0 00 00, B0 20 00, C0 00);
#   3. four clicks into a text field each leave the keyboard with the page, and what is typed
#      after each click arrives in the field (sent with the field's form: 90 3C <digit>);
#      copy and paste with the keyboard work in the field;
#   4. space typed into the field stays in the page (the transport does not start); space
#      pressed after a click outside every field starts the host's transport, and again stops it;
#      the web view's own right-click menu opens in the field only;
#   5. closing the window (alt+F4, the window manager's close) ends the web view's processes;
#      the next format's run opens a window again in a new Ardour.
# Screenshots go to <build dir>/ardour-window/ (named in the output).
# Usage: tests/headless/ardour-window.sh <build dir>   (VST3 and LV2 built)
build=${1:?usage: ardour-window.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
name=ardour-window
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$root/tests/headless/ardour-window"
build=$(cd "$build" && pwd)
shots="$build/ardour-window"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour ardour7-lua "$scanner" openbox xdotool jack_midi_dump jack_connect import python3; do
    command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/setup.sh installs it)"
done
started_all=$SECONDS
say() { echo "$name: $*"; }

start_home
# Tall enough for the editor's display default (the height less 100) with Ardour's toolbar.
screen_w=1600 screen_h=1200
start_display "${screen_w}x$screen_h"
openbox --sm-disable >"$headless_tmp/openbox.log" 2>&1 &
headless_pids+=($!)
# The tracks' output is watched through JACK. With 256 frames a period on this loaded machine
# JACK dropped cycles that Ardour had not finished (hundreds of xruns a run), and with them
# messages that had left the plug-in: a field's value, typed and sent, never showed.
start_jack 2048
mkdir -p "$shots"
rm -f "$shots"/*.png

# ---- The plug-in, scanned as Ardour scans it --------------------------------------------------------
"$root/scripts/install.sh" --build "$build" >"$headless_tmp/install.log" 2>&1 ||
    { cat "$headless_tmp/install.log"; fail "scripts/install.sh failed"; }
# Ardour trusts a VST3 scan only when its cache is newer than the bundle (whole seconds).
find "$HOME/.vst3/Keyvane.vst3" -exec touch -h -d '-2 seconds' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$HOME/.vst3/Keyvane.vst3" >"$headless_tmp/scan.log" 2>&1 ||
    { cat "$headless_tmp/scan.log"; fail "ardour-vst3-scanner failed on the installed VST3"; }

# ---- Ardour's settings: JACK without asking, a closed plug-in window is destroyed ---------------------
conf="$XDG_CONFIG_HOME/ardour7"
mkdir -p "$conf/scripts"
cp "$here/keyvane_test_transport.lua" "$conf/scripts/"
touch "$conf/.a7" # the first-run assistant has been seen
cat >"$conf/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="256" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
cat >"$conf/ui_config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="plugin-gui-behavior" value="PluginGUIDestroyAny"/>
    <Option name="check-announcements" value="0"/>
  </UI>
</Ardour>
EOF

session="$headless_tmp/session"
(cd "$here" && timeout 60 ardour7-lua session.lua "$session" keyvane) >"$headless_tmp/session.log" 2>&1 || true
grep -q '^created' "$headless_tmp/session.log" ||
    { tail -n 20 "$headless_tmp/session.log"; fail "could not make the session: $(grep -m1 '^FAIL' "$headless_tmp/session.log" || echo '?')"; }

# ---- The studio with the probe -----------------------------------------------------------------------
python3 "$root/scripts/serve-site.py" --port 0 --inject "$here/probe.js" >"$headless_tmp/serve.log" 2>&1 &
headless_pids+=($!)
wait_for 10 grep -q '^serving ' "$headless_tmp/serve.log" || fail "scripts/serve-site.py did not start"
export KEYVANE_URL=$(sed -n 's/^serving //p' "$headless_tmp/serve.log" | head -n 1)

# ---- The tracks' MIDI output -------------------------------------------------------------------------
dump="$headless_tmp/midi.log"
stdbuf -oL jack_midi_dump keyvane-window-dump >"$dump" 2>&1 &
headless_pids+=($!)
wait_for 10 jack_lsp keyvane-window-dump:input || fail "jack_midi_dump did not start"
# mark: the log's length now; since <mark>: the messages after it, as hex bytes one a line.
mark() { wc -l <"$dump"; }
since() { tail -n +$(($1 + 1)) "$dump" | sed -n 's/^ *[0-9]*: \(\([0-9a-f][0-9a-f] \?\)*\).*/\1/p' | sed 's/ *$//'; }
# await <seconds> <mark> <bytes>: waits until the messages after the mark include these bytes.
await() {
    local deadline=$((SECONDS + $1))
    until since "$2" | grep -qx "$3"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
xruns() { grep -c XRun "$headless_tmp/jackd.log" || true; }
# field_sent <seconds> <mark> <bytes> <xruns at the mark>: waits for what the field sends on
# Return. When JACK dropped a cycle meanwhile (the message may have been in it), Return is
# pressed once more: the field sends its value again, which holds what was typed.
field_sent() {
    await "$1" "$2" "$3" && return 0
    [ "$(xruns)" -gt "$4" ] || return 1
    say "$fmt: JACK dropped cycles while the field's message was awaited; Return again"
    xdotool key Return
    await "$1" "$2" "$3"
}
# probe <mark> <controller>: the last value the probe sent for a controller after the mark.
probe() { since "$1" | awk -v c="$(printf '%02x' "$2")" '$1 == "bf" && $2 == c { v = $3 } END { print v }'; }
# place <mark> <first controller>: "x y" of a control the probe reported.
place() {
    local v=() c
    for c in 0 1 2 3; do v+=($((16#$(probe "$1" $(($2 + c)))))); done
    echo "$((v[0] * 128 + v[1])) $((v[2] * 128 + v[3]))"
}
shot() {
    import -window root "$shots/$1.png" 2>/dev/null && say "screenshot $shots/$1.png"
}
focused() {
    local w
    w=$(xdotool getwindowfocus -f 2>/dev/null) && echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
}
helpers() { pgrep -f 'juce_linux_subprocess|WebKitWebProcess|WebKitNetworkProcess' | wc -l; }
no_helpers() { [ "$(helpers)" -eq 0 ]; }

expected_w=$((screen_w * 28 / 100)) expected_h=$((screen_h - 100))
[ $expected_w -ge 480 ] || expected_w=480
[ $expected_w -le 680 ] || expected_w=680

say "set up in $((SECONDS - started_all)) s"

run_format() {
    local fmt=$1 started=$SECONDS m
    python3 "$here/open_windows.py" "$session" keyvane "$fmt" >/dev/null
    ardour --no-splash --no-announcements "$session/keyvane.ardour" >"$headless_tmp/ardour-$fmt.log" 2>&1 &
    local ardour_pid=$!
    headless_pids+=("$ardour_pid")
    m=$(mark)
    local window=
    for _ in $(seq 300); do
        window=$(xdotool search --name "keyvane-$fmt: Keyvane" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { shot "$fmt-no-window"; fail "$fmt: Ardour opened no plug-in window within 60 s"; }
    say "$fmt: the plug-in window opened $((SECONDS - started)) s after Ardour started"
    local port="ardour:keyvane-$fmt/midi_out 1"
    wait_for 20 jack_lsp "$port" || fail "$fmt: Ardour has no port $port"
    jack_connect "$port" keyvane-window-dump:input 2>/dev/null || true
    jack_lsp -c "$port" | grep -q keyvane-window-dump ||
        fail "$fmt: could not connect $port to jack_midi_dump: $(jack_connect "$port" keyvane-window-dump:input 2>&1)"

    # 1. The studio shows, at the display default.
    local shown
    shown=$(mark)
    await 30 "$shown" "bf 7f 01" || { shot "$fmt-no-studio"; fail "$fmt: the studio did not show within 30 s"; }
    shot "$fmt-1-studio"
    local page
    page=$(xdotool search --onlyvisible --name 'juce_linux_subprocess' 2>/dev/null | while read -r w; do
        xdotool getwindowgeometry "$w" | grep -q 'Geometry: 10x10' || echo "$w"
    done | head -n 1)
    [ -n "$page" ] || fail "$fmt: no window of the web view's helper process"
    local size
    size=$(xdotool getwindowgeometry "$page" | sed -n 's/ *Geometry: //p')
    say "$fmt: the studio shows in $((SECONDS - started)) s; the editor is $size (display default ${expected_w}x$expected_h)"
    [ "$size" = "${expected_w}x$expected_h" ] ||
        fail "$fmt: the editor of a fresh project opened at $size instead of the display default ${expected_w}x$expected_h"

    # 2. A click on the first tone sends its bytes out of the track.
    m=$(mark)
    xdotool mousemove --window "$page" $(place "$shown" 0) click 1
    for bytes in "b0 00 00" "b0 20 00" "c0 00"; do
        await 8 "$m" "$bytes" || fail "$fmt: a click on the first tone did not send $bytes (sent: $(since "$m" | tr '\n' ';'))"
    done
    say "$fmt: a click on the first tone sent $(since "$m" | grep -v '^bf' | tr '\n' ' ')"
    await 15 "$m" "bf 7f 02" || fail "$fmt: the probe did not bring the field into view (the page sent: $(since "$m" | tr "\n" ";"))"
    local field outside
    field=$(place "$m" 4) outside=$(place "$m" 8)

    # 3. Four clicks into the field: each leaves the keyboard with the page.
    local digit
    for digit in 1 2 3 4; do
        m=$(mark) x=$(xruns)
        xdotool mousemove --window "$page" $field click 1
        sleep 0.3
        xdotool key ctrl+a "$digit" Return
        field_sent 8 "$m" "90 3c 0$digit" "$x" ||
            { shot "$fmt-3-click-$digit"; fail "$fmt: after click $digit into the field, the typed $digit did not arrive (the page sent: $(since "$m" | tr '\n' ';'); X's input focus: $(focused))"; }
        [ "$(probe "$shown" 0x70)" = 01 ] || fail "$fmt: the page did not keep the keyboard after click $digit"
    done
    shot "$fmt-3-typed"
    say "$fmt: four clicks into a field kept the keyboard with the page; what was typed after each arrived (90 3C 01..04)"
    m=$(mark) x=$(xruns)
    xdotool mousemove --window "$page" $field click 1
    sleep 0.3
    xdotool key ctrl+a 5 ctrl+a ctrl+c 9 ctrl+a ctrl+v Return
    field_sent 8 "$m" "90 3c 05" "$x" ||
        fail "$fmt: copy and paste with the keyboard in the field did not work (sent: $(since "$m" | tr '\n' ';'); X's input focus: $(focused))"
    say "$fmt: copy and paste with the keyboard work in the field"

    # 4. Space in the field stays in the page; outside every field it is the host's.
    m=$(mark)
    xdotool key space
    sleep 1
    since "$m" | grep -qx "bf 71 20" || fail "$fmt: space typed into the field did not reach it"
    ! since "$m" | grep -qx fa || fail "$fmt: space typed into a field started the host's transport"
    m=$(mark)
    xdotool mousemove --window "$page" $outside click 1
    sleep 0.3
    xdotool key space
    await 8 "$m" fa || {
        shot "$fmt-4-space"
        fail "$fmt: space pressed outside the page's fields did not start the host's transport (the page sent: $(since "$m" | tr '\n' ';'); X's input focus: $(focused))"
    }
    shot "$fmt-4-rolling"
    m=$(mark)
    xdotool key space
    await 8 "$m" fc || fail "$fmt: space pressed again did not stop the host's transport"
    say "$fmt: space typed into a field stayed in the page; outside the fields it started and stopped the host's transport"

    # The web view's own menu: none outside the fields, the editing one in a field.
    local helper before
    helper=$(pgrep -f juce_linux_subprocess | head -n 1)
    before=$(xdotool search --onlyvisible --pid "$helper" 2>/dev/null | wc -l)
    xdotool mousemove --window "$page" $outside click 3
    sleep 0.7
    shot "$fmt-5-right-click-outside"
    [ "$(xdotool search --onlyvisible --pid "$helper" 2>/dev/null | wc -l)" -eq "$before" ] ||
        { xdotool key Escape; fail "$fmt: a right click outside the fields opened the web view's own menu"; }
    xdotool mousemove --window "$page" $field click 3
    sleep 0.7
    shot "$fmt-5-right-click-field"
    [ "$(xdotool search --onlyvisible --pid "$helper" 2>/dev/null | wc -l)" -gt "$before" ] ||
        fail "$fmt: a right click in a field opened no editing menu"
    xdotool key Escape
    say "$fmt: the web view's own menu shows in fields only"

    # 5. Closing the window ends the web view's helper; nothing is left behind.
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
    wait_for 10 no_helpers || fail "$fmt: $(helpers) web-view processes left 10 s after the plug-in window closed"
    say "$fmt: closing the plug-in window ended the web view's processes"
    kill -TERM "$ardour_pid" 2>/dev/null || true
    wait_for 10 bash -c "! kill -0 $ardour_pid" || kill -KILL "$ardour_pid" 2>/dev/null || true
    wait "$ardour_pid" 2>/dev/null || true
    say "$fmt: done in $((SECONDS - started)) s"
}

for fmt in VST3 LV2; do
    run_format "$fmt"
done
say "PASS in $((SECONDS - started_all)) s"

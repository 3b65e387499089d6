#!/usr/bin/env bash
# Starts the standalone application headless (Xvfb, JACK dummy driver), checks that it joins
# JACK with its output ports, stays up, quits cleanly on SIGINT leaving no child process
# behind, and has written its settings file.
# Usage: tests/headless/standalone-smoke.sh <build dir>
build=${1:?usage: standalone-smoke.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

app=$(ls "$build"/Keyvane_artefacts/*/Standalone/Keyvane 2>/dev/null | head -n 1)
[ -x "$app" ] || fail "no standalone application under $build (build the Keyvane_Standalone target)"

headless_start

"$app" >"$headless_tmp/app.log" 2>&1 &
app_pid=$!
headless_pids+=("$app_pid")

jack_ports() { jack_lsp 2>/dev/null | grep -i '^keyvane'; }
wait_for 30 jack_ports || fail "the application registered no JACK ports; it printed: $(tail -n 5 "$headless_tmp/app.log")"
echo "JACK ports: $(jack_ports | tr '\n' ' ')"
jack_lsp 2>/dev/null | grep -qi '^keyvane.*out' || fail "no output port registered"

sleep 4
kill -0 "$app_pid" 2>/dev/null || fail "the application died within seconds of starting"
children=$(pgrep -P "$app_pid" || true)

stop_with_sigint "$app_pid" 20 || fail "the application did not quit within 20 s of SIGINT"
wait "$app_pid" 2>/dev/null && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the application exited with status $status"

sleep 0.5
for child in $children; do
    # A zombie (state Z) has ended; only a child that still runs was left behind.
    state=$(ps -o stat= -p "$child" 2>/dev/null || true)
    case "$state" in
        "" | Z*) ;;
        *) fail "child process $child ($(ps -o comm= -p "$child"), state $state) outlived the application" ;;
    esac
done

settings="$XDG_CONFIG_HOME/Keyvane.settings"
[ -f "$settings" ] || settings="$HOME/.config/Keyvane.settings"
[ -f "$settings" ] || fail "no Keyvane.settings written (looked in $XDG_CONFIG_HOME and $HOME/.config)"
grep -q "audioSetup" "$settings" || fail "Keyvane.settings holds no audio set-up: $(cat "$settings")"
echo "PASS: standalone started, joined JACK, quit on SIGINT, wrote $(basename "$settings")"

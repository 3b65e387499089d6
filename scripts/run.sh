#!/usr/bin/env bash
# Builds the standalone Keyvane application and starts it.
#
#   scripts/run.sh                      build, then run until you close the window (or Ctrl-C)
#   scripts/run.sh --screenshot F.png   run headless for a few seconds, save a picture, quit
#
# The editor shows the reference studio (site/), served on 127.0.0.1 for the run, unless
# KEYVANE_URL names another first page. Without a display
# (DISPLAY unset) a private Xvfb display is started; without a running JACK server a private
# one with the dummy driver is started, so the application also runs on machines without a
# sound card. Everything started here is stopped when the application quits.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

screenshot=""
while [ $# -gt 0 ]; do
    case "$1" in
        --screenshot)
            screenshot=${2:?--screenshot needs a file name}
            shift 2
            ;;
        -h | --help)
            sed -n '2,11p' "$0"
            exit 0
            ;;
        *)
            echo "run.sh: unknown option '$1' (see --help)" >&2
            exit 2
            ;;
    esac
done

bash scripts/setup.sh >/dev/null
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >build/release.configure.log 2>&1 ||
    { cat build/release.configure.log; exit 1; }
cmake --build build/release --target Keyvane_Standalone -j "$(nproc 2>/dev/null || echo 2)"
app=build/release/Keyvane_artefacts/Release/Standalone/Keyvane

started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || [ -n "$screenshot" ]; then
    display=$(for d in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$d" ] || { echo "$d"; break; }; done)
    Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    started+=($!)
    export DISPLAY=":$display"
    for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    echo "run.sh: no display given; using a private Xvfb display $DISPLAY"
fi

if ! jack_lsp >/dev/null 2>&1 && [ ! -e /dev/snd/pcmC0D0p ]; then
    # With no JACK server running, entries left in JACK's registry by killed servers are stale
    # and can keep a new server from starting.
    pgrep -x jackd >/dev/null 2>&1 || rm -f /dev/shm/jack-shm-registry 2>/dev/null || true
    jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    started+=($!)
    for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    echo "run.sh: no sound card; started JACK with its dummy driver"
fi

if [ -z "${KEYVANE_URL:-}" ]; then
    # The studio loads ES modules, which web views fetch over http only: serve it locally.
    coproc SITE { exec python3 scripts/serve-site.py --port 0; }
    started+=("$SITE_PID")
    read -r -t 10 line <&"${SITE[0]}" || { echo "run.sh: the studio server did not start" >&2; exit 1; }
    export KEYVANE_URL=${line#serving }
    echo "run.sh: the editor shows the studio at $KEYVANE_URL"
fi

echo "run.sh: starting $app"
if [ -z "$screenshot" ]; then
    "$app"
    exit $?
fi

"$app" &
app_pid=$!
sleep "${KEYVANE_SCREENSHOT_DELAY:-6}"
# The application's window when it can be found, else the whole screen.
window=$(xdotool search --name '^Keyvane$' 2>/dev/null | tail -n 1 || true)
import -window "${window:-root}" "$screenshot"
kill -INT "$app_pid"
wait "$app_pid" || true
echo "run.sh: screenshot saved to $screenshot"

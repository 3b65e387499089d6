# Shared helpers for the headless runs: a private X display, a private JACK server with the
# dummy driver, a private HOME, and clean-up of everything started, whatever happens.
# Source it, then call headless_start; everything stops on exit.

set -euo pipefail

headless_pids=()
headless_tmp=$(mktemp -d)

headless_cleanup() {
    local pid deadline=$((SECONDS + 3))
    for pid in "${headless_pids[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
    done
    for pid in "${headless_pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$headless_tmp"
}
trap headless_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for <seconds> <command...>: retries the command every 0.2 s until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# use_private_jack_server <name>: JACK's registry holds at most 8 servers and reclaims an entry
# only for a server of the same name whose process has gone, so each script uses a fixed name.
# With no JACK server running at all, every registry entry is stale: clear them, so that servers
# killed earlier cannot keep new ones from starting.
use_private_jack_server() {
    export JACK_DEFAULT_SERVER="keyvane-$1"
    if ! pgrep -x jackd >/dev/null 2>&1; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack_keyvane-* 2>/dev/null || true
    fi
}

# headless_start: private HOME, X display and JACK server.
headless_start() {
    start_home
    start_display
    start_jack
}

start_home() {
    export HOME="$headless_tmp/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME"
}

# start_display [WIDTHxHEIGHT]: a private X display (1600x1000 unless given).
start_display() {
    local display size=${1:-1600x1000}
    for display in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >"$headless_tmp/xvfb.log" 2>&1 &
    headless_pids+=($!)
    export DISPLAY=":$display"
    wait_for 10 test -S "/tmp/.X11-unix/X$display" || fail "Xvfb did not start on $DISPLAY"
}

# start_jack [frames per period]: 256 unless given.
start_jack() {
    use_private_jack_server "$(basename "$0" .sh)"
    jackd --no-realtime -d dummy -r 48000 -p "${1:-256}" >"$headless_tmp/jackd.log" 2>&1 &
    headless_pids+=($!)
    wait_for 10 jack_lsp || fail "jackd (dummy driver) did not start: $(tail -n 3 "$headless_tmp/jackd.log")"
}

# stop_with_sigint <pid> <seconds>: asks a program to quit as a user would and waits for it.
stop_with_sigint() {
    kill -INT "$1" 2>/dev/null || return 0
    local deadline=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# free_port: a port of 127.0.0.1 that nothing listens on at this moment.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# run_e2e <build dir> [scenario arguments...]: runs the end-to-end harness (the editor in its
# real web view), prints its result lines and fails with the end of its log when it fails.
run_e2e() {
    local harness="$1/tests/e2e/keyvane_e2e"
    shift
    [ -x "$harness" ] || fail "no end-to-end harness at $harness (build the keyvane_e2e target)"
    "$harness" "$@" >"$headless_tmp/harness.log" 2>&1 &
    local pid=$! status=0
    headless_pids+=("$pid")
    wait "$pid" || status=$?
    grep -E '^(ok|FAIL|PASS|known|figure|table|page|screenshot)' "$headless_tmp/harness.log" || true
    [ "$status" -eq 0 ] ||
        fail "the end-to-end harness ($*) exited with status $status: $(grep -v '^ok' "$headless_tmp/harness.log" | tail -n 15)"
}

# serve_page <folder>: serves the folder on a free port of 127.0.0.1 (stopped on exit) and points
# KEYVANE_URL, the editor's start page, at it.
serve_page() {
    local port
    port=$(free_port)
    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$1" >"$headless_tmp/page-server-$port.log" 2>&1 &
    headless_pids+=($!)
    export KEYVANE_URL="http://127.0.0.1:$port/"
    wait_for 10 curl -sf "$KEYVANE_URL" || fail "the page server for $1 did not start on port $port"
}

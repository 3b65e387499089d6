#!/usr/bin/env bash
# Pictures of the studio page in headless Chromium, at the editor's minimum size (380 x 420)
# and at 1100 x 760, without the plug-in (the notice) and with the preview's made-up plug-in.
#   tests/site-preview/screenshots.sh [out-dir]     (default build/site-screenshots)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:-$root/build/site-screenshots}
mkdir -p "$out"
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "screenshots: no chromium; install it with: apt-get install -y chromium" >&2; exit 1; }

started=()
profiles=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "${profiles[@]}"
}
trap cleanup EXIT

serve() { # serve <log> [--fake-host]: starts a server, prints its address
    local log=$1
    shift
    python3 "$root/scripts/serve-site.py" "$@" >"$log" 2>&1 &
    started+=($!)
    for _ in $(seq 50); do grep -q '^serving ' "$log" && break; sleep 0.1; done
    sed -n 's/^serving //p' "$log"
}

shoot() { # shoot <url> <width> <height> <file>
    local profile
    profile=$(mktemp -d)
    profiles+=("$profile")
    "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking --no-first-run \
        --user-data-dir="$profile" --hide-scrollbars --virtual-time-budget=3000 \
        --window-size="$2,$3" --screenshot="$4" "$1" >/dev/null 2>&1
    echo "$4"
}

plain=$(serve "$out/serve-plain.log")
preview=$(serve "$out/serve-preview.log" --fake-host)
for size in 380x420 1100x760; do
    w=${size%x*} h=${size#*x}
    shoot "$plain" "$w" "$h" "$out/studio-no-host-$size.png"
    shoot "$preview" "$w" "$h" "$out/studio-$size.png"
done

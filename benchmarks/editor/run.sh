#!/usr/bin/env bash
# The editor's cost next to a bare web-view plug-in's, in one run: editor_cost (EditorCost.cpp)
# loads the built Keyvane.vst3 and the bare plug-in (BarePlugin.cpp) through the framework's
# VST3 hosting, each in a process of its own, on a static page and on the reference studio
# (site/, served on 127.0.0.1 by scripts/serve-site.py with the benchmark's probe in front),
# under a private Xvfb display and HOME. Prints every figure and a side-by-side table. Figures
# are reported, never asserted; the run fails only when a measurement could not be made.
#
# Usage: [KEYVANE_VST3=<bundle>] [KEYVANE_SITE=<folder>] benchmarks/editor/run.sh <build dir> [--quick]
#   KEYVANE_SITE: serve that folder as the studio in place of site/ (a copy of the studio with one
#   part changed, to see what that part costs; see benchmarks/editor/README.md)
#   --quick: 3 editor opens, 3 s CPU windows, bursts of 100 and 1000 notes, 8 extra instances
#   default: 7 editor opens, 10 s CPU windows, bursts of 100, 500, 1000 and 1500 notes, 16 extra instances
set -euo pipefail

build=${1:?usage: run.sh <build dir> [--quick]}
quick=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$root/benchmarks/editor"

if [ "$quick" = --quick ]; then
    opens=3 seconds=3 bursts=100,1000 instances=8
else
    opens=7 seconds=10 bursts=100,500,1000,1500 instances=16
fi

find_one() { find "$build" -path "$1" -print -quit 2>/dev/null; }
program=$(find_one '*/editor_cost_artefacts/*/editor_cost')
# KEYVANE_VST3 measures another Keyvane build in its place (an earlier one, for a comparison).
keyvane=${KEYVANE_VST3:-$(find_one '*/Keyvane_artefacts/*/VST3/Keyvane.vst3')}
bare=$(find_one '*/KeyvaneBare_artefacts/*/VST3/KeyvaneBare.vst3')
for f in "$program" "$keyvane" "$bare"; do
    [ -n "$f" ] || { echo "run.sh: build the editor_cost target first (it builds both VST3 bundles)" >&2; exit 1; }
done
site=${KEYVANE_SITE:-$root/site}
[ -f "$site/index.html" ] || { echo "run.sh: KEYVANE_SITE: no index.html in $site" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CACHE_HOME="$tmp/home/.cache"
mkdir -p "$XDG_CONFIG_HOME"

for display in $(seq 150 199); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.2; done
[ -S "/tmp/.X11-unix/X$display" ] || { echo "run.sh: Xvfb did not start on $DISPLAY" >&2; exit 1; }

python3 "$root/scripts/serve-site.py" --port 0 --dir "$site" --inject "$here/probe.js" >"$tmp/serve.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^serving ' "$tmp/serve.log" && break; sleep 0.2; done
studio=$(sed -n 's/^serving //p' "$tmp/serve.log" | head -n 1)
[ -n "$studio" ] || { echo "run.sh: scripts/serve-site.py did not start: $(cat "$tmp/serve.log")" >&2; exit 1; }

status=0
measure() { # measure <label> <bundle> <arguments...>
    local label=$1 bundle=$2
    shift 2
    # SIGINT, not SIGTERM, on a timeout: the web view's helper must be told to quit.
    local started=$SECONDS
    timeout -s INT 300 "$program" --plugin "$bundle" --label "$label" "$@" >"$tmp/run.log" 2>&1 || status=1
    grep -E '^(figure|note|FAIL)' "$tmp/run.log" | tee -a "$tmp/figures.txt" || true
    echo "note $label run took $((SECONDS - started)) s"
}

echo "editor cost: $opens opens, CPU windows of $seconds s$([ "$quick" = --quick ] && echo ' (short windows: the quick run)'), bursts $bursts"
for page in static "$studio"; do
    measure Keyvane "$keyvane" --page "$page" --opens "$opens" --seconds "$seconds" --bursts "$bursts"
    measure Bare "$bare" --page "$page" --opens "$opens" --seconds "$seconds" --bursts "$bursts"
done
measure Keyvane "$keyvane" --instances "$instances"
measure Bare "$bare" --instances "$instances"

python3 - "$tmp/figures.txt" <<'PY'
import sys
figures = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 5 and parts[0] == "figure":
        figures[(parts[3], parts[2], parts[1])] = (float(parts[4]), parts[5] if len(parts) > 5 else "")
rows = sorted({(k[0], k[1]) for k in figures}, key=lambda r: (r[1], r[0]))
print("\n%-34s %-7s %12s %12s %8s" % ("figure", "page", "Keyvane", "bare", "ratio"))
for key, page in rows:
    k = figures.get((key, page, "Keyvane"))
    b = figures.get((key, page, "Bare"))
    show = lambda f: "-" if f is None else ("%.2f %s" % f).strip()
    ratio = "%.2f" % (k[0] / b[0]) if k and b and b[0] > 0 else "-"
    print("%-34s %-7s %12s %12s %8s" % (key, page, show(k), show(b), ratio))
PY
exit $status

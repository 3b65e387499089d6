#!/usr/bin/env bash
# The reference studio in the editor's real web view (WebKitGTK under Xvfb): scripts/serve-site.py
# serves site/ on a free port of 127.0.0.1, KEYVANE_URL points the editor at it, and the
# end-to-end harness (its studio scenario) clicks the page as a user would. It checks the first
# tone's bytes on the processor's output, a groove's notes with the host playing, a played note
# lighting its key, and the page's saved settings in the next getStateInformation.
# Usage: tests/headless/studio.sh <build dir>
build=${1:?usage: studio.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
start_home
start_display

python3 "$root/scripts/serve-site.py" --port 0 >"$headless_tmp/serve.log" 2>&1 &
headless_pids+=($!)
wait_for 10 grep -q '^serving ' "$headless_tmp/serve.log" ||
    fail "scripts/serve-site.py did not start: $(tail -n 3 "$headless_tmp/serve.log")"
export KEYVANE_URL=$(sed -n 's/^serving //p' "$headless_tmp/serve.log" | head -n 1)

run_e2e "$build" --studio
echo "PASS: the reference studio drove the plug-in in the real web view"

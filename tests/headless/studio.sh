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
harness="$build/tests/e2e/keyvane_e2e"
[ -x "$harness" ] || fail "no end-to-end harness at $harness (build the keyvane_e2e target)"

start_home
start_display

python3 "$root/scripts/serve-site.py" --port 0 >"$headless_tmp/serve.log" 2>&1 &
headless_pids+=($!)
wait_for 10 grep -q '^serving ' "$headless_tmp/serve.log" ||
    fail "scripts/serve-site.py did not start: $(tail -n 3 "$headless_tmp/serve.log")"
export KEYVANE_URL=$(sed -n 's/^serving //p' "$headless_tmp/serve.log" | head -n 1)

"$harness" --studio >"$headless_tmp/harness.log" 2>&1 &
harness_pid=$!
headless_pids+=("$harness_pid")

status=0
wait "$harness_pid" || status=$?
grep -E '^(ok|FAIL|PASS)' "$headless_tmp/harness.log" || true
[ "$status" -eq 0 ] || fail "the studio scenario exited with status $status: $(grep -v '^ok' "$headless_tmp/harness.log" | tail -n 15)"
echo "PASS: the reference studio drove the plug-in in the real web view"

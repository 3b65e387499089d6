#!/usr/bin/env bash
# The offline page and the update check in the editor's real web view (WebKitGTK under Xvfb):
# the start page is unreachable, so the built-in offline page shows; "Try again" loads the start
# page once its server is up, and each page that loads hears the transport once; a newer
# published version puts the update banner on the page, on every later page and into
# info().update; superseded, refused and data: loads leave the page alone (a table of failed
# loads is printed), a burst of openExternal calls reaches the system browser three times and
# leaves no zombie; a cached copy of the web application in the data folder is served as the
# offline page, with its cached script; a web page that loads re-arms the switch, and a second
# failure brings the offline page back instead of the web view's own error page.
# Set KEYVANE_E2E_SCREENSHOTS to a folder to keep screenshots of the window.
# Usage: tests/headless/offline-and-update.sh <build dir>
build=${1:?usage: offline-and-update.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_home
start_display

# A port that nothing listens on: the harness opens it itself when the start page should load.
export KEYVANE_URL="http://127.0.0.1:$(free_port)/"

run_e2e "$build" --offline-and-update
[ -f "$HOME/.config/Keyvane/offline.html" ] || fail "the cached offline page is gone from the data folder"
echo "PASS: offline page, retry, cached copy and update banner in the real web view"

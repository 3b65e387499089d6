#!/usr/bin/env bash
# The standalone application on a machine without the web view's libraries: in a private mount
# namespace (unshare -m) an empty file is bound over WebKitGTK's library, so it cannot be opened,
# as on a system without the package. The window must say what is missing instead of staying
# blank, and no web view process may start. A screenshot of the window is kept.
# Usage: tests/headless/web-view-missing.sh <build dir> [screenshot.png]   (as root)
build=${1:?usage: web-view-missing.sh <build dir> [screenshot.png]}
shot=${2:-}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

app=$(ls "$build"/Keyvane_artefacts/*/Standalone/Keyvane 2>/dev/null | head -n 1)
[ -x "$app" ] || fail "no standalone application under $build (build the Keyvane_Standalone target)"
command -v unshare >/dev/null && command -v import >/dev/null || fail "needs unshare (util-linux) and import (imagemagick)"
library=$(readlink -f /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0 2>/dev/null || true)
[ -f "$library" ] || fail "WebKitGTK 4.1 is not installed here, so hiding it proves nothing"
[ -n "$shot" ] || shot="$headless_tmp/web-view-missing.png"

headless_start
: >"$headless_tmp/empty"

# The application runs inside the namespace, where the library is an empty file; the mount
# ends with the namespace.
unshare -m sh -c 'mount --bind "$1" "$2" && exec "$3"' sh "$headless_tmp/empty" "$library" "$app" \
    >"$headless_tmp/app.log" 2>&1 &
ns_pid=$!
headless_pids+=("$ns_pid")

wait_for 20 xdotool search --name '^Keyvane$' || fail "no Keyvane window appeared: $(tail -n 5 "$headless_tmp/app.log")"
sleep 3
kill -0 "$ns_pid" 2>/dev/null || fail "the application died: $(tail -n 5 "$headless_tmp/app.log")"
window=$(xdotool search --name '^Keyvane$' | tail -n 1)
import -window "$window" "$shot"

# The message is dark text on the editor's light background: a blank editor has none. The
# window's title bar (its top 60 pixels) is left out.
dark=$(convert "$shot" -crop +0+60 +repage -colorspace Gray -threshold 40% -format '%[fx:int(w*h*(1-mean))]' info:)
helpers=$( (pgrep -P "$ns_pid" || true) | wc -l)
stop_with_sigint "$ns_pid" 20 || fail "the application did not quit within 20 s of SIGINT"

[ "$dark" -gt 2000 ] || fail "the window shows no message ($dark dark pixels): see $shot"
[ "$helpers" -eq 0 ] || fail "$helpers web view processes started without the library"
echo "ok   with $(basename "$library") hidden the window shows a message ($dark dark pixels), no web view process started"
echo "screenshot: $shot"
echo "PASS: an editor whose web view cannot start says what is missing"

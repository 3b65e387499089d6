#!/usr/bin/env bash
# The standalone application's window as a user meets it: on a private X display (Xvfb) with
# the openbox window manager and a private JACK server (dummy driver), showing a small page of
# two text fields (standalone-window/index.html, with a probe that reports what the page sees
# to the page's own server, standalone-window/server.py, whose log the check reads). Clicks and
# keys go in through XTEST (xdotool), as a user's would.
#   1. Clicks into the fields, on a spot outside them and on the window's title bar, one after
#      another: after each click the page has the keyboard (its focused element is the one
#      clicked), and every key typed after a click reaches the page (the fields' text is exactly
#      what was typed).
#   2. Copy and paste with the keyboard work in the fields (ctrl+a, ctrl+c, ctrl+v).
#   3. The window resized through the window manager to a few sizes (one below the editor's
#      smallest): every window of the web view covers exactly the window's content area (the
#      window less its frame, the same frame at every size), and the page's own size is that area.
#   4. Screenshots of the page with the typed text go to <build dir>/standalone-window/.
# Usage: tests/headless/standalone-window.sh <build dir>   (the Keyvane_Standalone target built)
build=${1:?usage: standalone-window.sh <build dir>}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
name=standalone-window
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/standalone-window"
build=$(cd "$build" && pwd)
shots="$build/standalone-window"
app="$build/Keyvane_artefacts/Release/Standalone/Keyvane"
[ -x "$app" ] || fail "no standalone application at $app (build the Keyvane_Standalone target)"
for tool in openbox xdotool import python3; do
    command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/setup.sh installs it)"
done
started_all=$SECONDS
say() { echo "$name: $*"; }

start_home
start_display 1600x1000
openbox --sm-disable >"$headless_tmp/openbox.log" 2>&1 &
headless_pids+=($!)
start_jack; say "jack up in $((SECONDS - started_all)) s"
mkdir -p "$shots"
rm -f "$shots"/*.png
shot() { import -window root "$shots/$1.png" 2>/dev/null && say "screenshot $shots/$1.png"; }

# ---- The page and what it reports --------------------------------------------------------------------
reports="$headless_tmp/reports.log"
touch "$reports"
python3 "$here/server.py" "$reports" >"$headless_tmp/serve.log" 2>&1 &
headless_pids+=($!)
wait_for 10 grep -q '^serving ' "$headless_tmp/serve.log" || fail "the page server did not start"
export KEYVANE_URL=$(sed -n 's/^serving //p' "$headless_tmp/serve.log" | head -n 1)
# mark: the log's length now; since <mark>: the reports after it; await <s> <mark> <text>: waits
# until a report after the mark holds the text; last <ev>: the newest report of that kind.
mark() { wc -l <"$reports"; }
since() { tail -n +$(($1 + 1)) "$reports"; }
await() {
    local deadline=$((SECONDS + $1))
    until since "$2" | grep -qF -- "$3"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
last() { grep -F "\"ev\":\"$1\"" "$reports" | tail -n 1; }
field() { # field <report> <key>: one value of a report (a JSON object)
    python3 -c 'import json, sys; v = json.loads(sys.argv[1])[sys.argv[2]]; print(" ".join(map(str, v)) if isinstance(v, list) else v)' "$1" "$2"
}

"$app" >"$headless_tmp/app.log" 2>&1 &
app_pid=$!
headless_pids+=("$app_pid")
await 30 0 '"ev":"places"' || { shot no-page; fail "the page did not show within 30 s: $(tail -n 5 "$headless_tmp/app.log")"; }
window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Keyvane$' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "the application shows no window named Keyvane"
inside() { local all; all=$(python3 "$here/windows.py" inside "$window") && echo "$all"; }
# The page's window: the innermost window inside the application's.
page=$(inside | sort -k3,3n | tail -n 1 | cut -d' ' -f1)
[ "$page" != "$(inside | sed -n 1p | cut -d' ' -f1)" ] || fail "no web view window inside the application's window"
focused() { python3 "$here/windows.py" focus | tr '\n' ' '; }
say "the page shows $((SECONDS - started_all)) s after the start; the window is $(inside | sed -n 1p | cut -d' ' -f2)"

# ---- 1. Clicks and keys ------------------------------------------------------------------------------
places=$(last places)
at() { # at <element>: "x y" of an element's place in the page's window
    field "$places" "$1"
}
click_page() { xdotool mousemove --window "$page" $(at "$1") click 1; }
declare -A text=([first]="" [second]="")
# click_and_type <step> <element> <key>: a click on the element, then a key typed; the page must
# have the keyboard on that element and the key must reach it.
click_and_type() {
    local step=$1 target=$2 key=$3 m
    m=$(mark)
    click_page "$target"
    await 5 "$m" "\"ev\":\"after\",\"id\":\"$target\"" ||
        fail "click $step on $target reached no element of the page (reports: $(since "$m" | tr '\n' ' '))"
    local after active=$target
    [ "$target" != outside ] || active=BODY # a click outside the fields leaves them
    after=$(since "$m" | grep -F '"ev":"after"' | tail -n 1)
    [ "$(field "$after" has)" = True ] && [ "$(field "$after" active)" = "$active" ] || {
        shot "click-$step-focus"
        fail "after click $step on $target the page does not have the keyboard there: $after (X's input focus: $(focused))"
    }
    m=$(mark)
    xdotool key "$key"
    if [ "$target" = outside ]; then
        await 5 "$m" "\"ev\":\"key\",\"id\":\"BODY\",\"key\":\"$key\"" ||
            fail "the key $key typed after click $step (outside the fields) did not reach the page (reports: $(since "$m" | tr '\n' ' '); X's input focus: $(focused))"
    else
        text[$target]+=$key
        await 5 "$m" "\"ev\":\"value\",\"id\":\"$target\",\"value\":\"${text[$target]}\"" || {
            shot "click-$step-typed"
            fail "the key $key typed after click $step into $target did not arrive (reports: $(since "$m" | tr '\n' ' '); X's input focus: $(focused))"
        }
    fi
}
click_and_type 1 first 1
click_and_type 2 outside x
click_and_type 3 second 2
# The window's title bar (the framework draws it in the application's own window): the
# application's own window takes the keyboard.
width=$(inside | sed -n 1p | cut -d' ' -f2 | cut -dx -f1)
m=$(mark)
xdotool mousemove --window "$window" $((width / 2)) 12 click 1
sleep 0.5
title_bar="the page $(since "$m" | grep -qF '"ev":"blur"' && echo lost || echo kept) the keyboard; X's input focus: $(focused)"
click_and_type 4 first 3
click_and_type 5 second 4
click_and_type 6 first 5
say "a click on the title bar: $title_bar"
say "ok 1: six clicks (fields, outside them, after the title bar): the page had the keyboard on what was clicked each time; every typed key arrived (first field \"${text[first]}\", second \"${text[second]}\")"
shot typed

say "typed in $((SECONDS - started_all)) s"
# ---- 2. Copy and paste -------------------------------------------------------------------------------
m=$(mark)
click_page first
await 5 "$m" '"ev":"after","id":"first","has":true,"active":"first"' || fail "a click into the first field before copying did not give it the keyboard"
xdotool key ctrl+a ctrl+c
m=$(mark)
click_page second
await 5 "$m" '"ev":"after","id":"second","has":true,"active":"second"' || fail "a click into the second field before pasting did not give it the keyboard"
xdotool key ctrl+a ctrl+v End ctrl+v
await 5 "$m" "\"ev\":\"value\",\"id\":\"second\",\"value\":\"${text[first]}${text[first]}\"" ||
    fail "copy (ctrl+a, ctrl+c) in the first field and paste (ctrl+a, ctrl+v, End, ctrl+v) in the second did not give \"${text[first]}${text[first]}\" (reports: $(since "$m" | tr '\n' ' '))"
text[second]=${text[first]}${text[first]}
m=$(mark)
xdotool key ctrl+a ctrl+x
await 5 "$m" '"ev":"value","id":"second","value":""' || fail "cut (ctrl+a, ctrl+x) did not empty the second field"
xdotool key ctrl+v
await 5 "$m" "\"ev\":\"value\",\"id\":\"second\",\"value\":\"${text[second]}\"" || fail "pasting what was cut did not bring it back"
shot pasted
say "ok 2: copy, cut and paste with the keyboard work in the fields (second field \"${text[second]}\")"

say "pasted in $((SECONDS - started_all)) s"
# ---- 3. The web view fills the window at every size ---------------------------------------------------
# misfit: empty when every window inside the application's covers the same area, framed by the
# same frame as at the first look (left, right and bottom equal, the title bar on top), and the
# page's own size is that area; else what is wrong.
frame=
# frame_of: the frame around the web view's windows, "left L, top T, right R, bottom B" (the
# innermost window's area against the application's window).
frame_of() {
    local all tw th tx ty w h x y
    all=$(inside) || return 1
    read -r tw th tx ty < <(sed -n 1p <<<"$all" | cut -d' ' -f2 | tr 'x+' '  ')
    read -r w h x y < <(sort -k3,3n <<<"$all" | tail -n 1 | cut -d' ' -f2 | tr 'x+' '  ')
    echo "left $((x - tx)), top $((y - ty)), right $((tx + tw - x - w)), bottom $((ty + th - y - h))"
}
misfit() {
    local all top inner w h x y
    all=$(inside) || { echo "the application's window has gone"; return; }
    top=$(head -n 1 <<<"$all" | cut -d' ' -f2)
    inner=$(tail -n +2 <<<"$all")
    [ -n "$inner" ] || { echo "no web view window inside the window ($top)"; return; }
    local areas
    areas=$(cut -d' ' -f2 <<<"$inner" | sort -u)
    [ "$(wc -l <<<"$areas")" -eq 1 ] || { echo "the web view's windows differ: $(tr '\n' ' ' <<<"$inner")in the window $top"; return; }
    read -r w h x y < <(tr 'x+' '  ' <<<"$areas")
    local tw th tx ty
    read -r tw th tx ty < <(tr 'x+' '  ' <<<"$top")
    local left=$((x - tx)) top_=$((y - ty)) right=$((tx + tw - x - w)) bottom=$((ty + th - y - h))
    local this="left $left, top $top_, right $right, bottom $bottom"
    [ "$left" -eq "$right" ] && [ "$left" -eq "$bottom" ] && [ "$top_" -gt "$left" ] && [ "$this" = "$frame" ] ||
        { echo "the web view is ${w}x$h in the window $top: a frame of $this (at first: $frame)"; return; }
    local said
    said=$(last places)
    [ "$(field "$said" w) $(field "$said" h)" = "$w $h" ] ||
        { echo "the web view's window is ${w}x$h, the page inside it $(field "$said" w)x$(field "$said" h)"; return; }
    echo
}
fits() { [ -z "$(misfit)" ]; }
frame=$(frame_of)
wrong=$(misfit)
[ -z "$wrong" ] || fail "as opened: $wrong"
say "as opened: the window is $(inside | sed -n 1p | cut -d' ' -f2), its frame $frame; the web view fills the rest"
sizes=()
for size in 900x700 1300x960 400x460 300x300 700x820; do
    m=$(mark)
    xdotool windowsize "$window" ${size/x/ }
    # Each size is looked at once the page has drawn at it (or after 5 s, then judged as it is).
    wait_for 5 fits || true
    wrong=$(misfit)
    [ -z "$wrong" ] || { shot "size-$size"; fail "resized to $size: $wrong"; }
    got=$(inside | sed -n 1p | cut -d' ' -f2 | cut -d+ -f1)
    sizes+=("$size -> $got (page $(field "$(last places)" w)x$(field "$(last places)" h))")
done
shot resized
say "ok 3: resized by the window manager, the web view filled the window's content area each time: $(IFS=';'; echo "${sizes[*]}")"
say "PASS in $((SECONDS - started_all)) s"

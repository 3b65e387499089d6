#!/usr/bin/env bash
# The standalone application's window as a user meets it: on a private X display (Xvfb) with
# the openbox window manager and a private JACK server (dummy driver), showing a small page of
# two text fields (standalone-window/index.html, with a probe that reports what the page sees
# to the page's own server, standalone-window/server.py, whose log the check reads). Clicks and
# keys go in through XTEST (xdotool), as a user's would.
#   1. Clicks into the fields, on a spot outside them and on the window's title bar, one after
#      another: after each click into the page the page has the keyboard (its focused element is
#      the one clicked), and every key typed after a click reaches the page (the fields' text is
#      exactly what was typed; after the title bar, the field that had the keyboard).
#   2. Copy and paste with the keyboard work in the fields (ctrl+a, ctrl+c, ctrl+v).
#   3. The window resized through the window manager to a few sizes (one below the editor's
#      smallest, one above its largest): every window of the web view covers exactly the window's content area (the
#      window less its frame, the same frame at every size), and the page's own size is that area;
#      the window manager keeps the window within the editor's limits.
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
start_jack
mkdir -p "$shots"
rm -f "$shots"/*.png
shot() { import -window root "$shots/$1.png" 2>/dev/null && say "screenshot $shots/$1.png"; }

# ---- The page and what it reports --------------------------------------------------------------------
reports="$headless_tmp/reports.log"
touch "$reports"
python3 "$here/server.py" "$reports" >"$headless_tmp/serve.log" 2>&1 &
headless_pids+=($!)
wait_for 10 grep -q '^serving ' "$headless_tmp/serve.log" || fail "the page server did not start"
KEYVANE_URL=$(sed -n 's/^serving //p' "$headless_tmp/serve.log" | head -n 1)
export KEYVANE_URL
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
# field <report> <key>: one value of a report (the probe's flat JSON: a number, true or false, a
# string without quotes in it, or a list of numbers, given as "x y").
field() {
    local re="\"$2\":(\\[[^]]*\\]|\"[^\"]*\"|[^,}]*)" v
    [[ $1 =~ $re ]] || return 0
    v=${BASH_REMATCH[1]}
    v=${v//\"/}
    v=${v#[}
    v=${v%]}
    echo "${v//,/ }"
}

"$app" >"$headless_tmp/app.log" 2>&1 &
app_pid=$!
headless_pids+=("$app_pid")
await 30 0 '"ev":"places"' || { shot no-page; fail "the page did not show within 30 s: $(tail -n 5 "$headless_tmp/app.log")"; }
window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Keyvane$' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "the application shows no window named Keyvane"
window=$(printf "%#x" "$window")
# The X windows, through one helper process for the whole check (each start of the interpreter
# costs up to a second on a busy machine).
coproc windows { exec python3 "$here/windows.py" serve; }
headless_pids+=("$windows_PID")
ask() { # ask <command>: the helper's answer
    echo "$*" >&"${windows[1]}"
    local line
    while IFS= read -r -t 10 line <&"${windows[0]}"; do
        [ "$line" != . ] || return 0
        echo "$line"
    done
    return 1
}
inside() { # the application's window, then every viewable window inside it (windows.py)
    local all
    all=$(ask inside "$window") && [[ $all == 0x* ]] && echo "$all"
}
# The page's window: the innermost window inside the application's.
all=$(inside) || fail "the application's window $window has gone"
page=$(sort -k3,3n <<<"$all" | tail -n 1 | cut -d' ' -f1)
[ "$page" != "$window" ] || fail "no web view window inside the application's window"
focused() { # the window with X's input focus and its ancestors (no pipe: a pipe's subshell has no helper)
    local chain
    chain=$(ask focus) || chain="(no answer)"
    echo "${chain//$'\n'/ }"
}
say "the page shows $((SECONDS - started_all)) s after the start; the window is $(sed -n 1p <<<"$all" | cut -d' ' -f2)"

# ---- 1. Clicks and keys ------------------------------------------------------------------------------
# The page reports its places again after each change of its size: the newest report holds.
at() { # at <element>: "x y" of an element's place in the page's window
    field "$(last places)" "$1"
}
page_drawn() { # the page's newest places are those of its window's present size
    local all said
    all=$(inside) || return 1
    said=$(last places)
    grep -q "^$page $(field "$said" w)x$(field "$said" h)+" <<<"$all"
}
wait_for 10 page_drawn || fail "the page did not report its places at its window's size: $(last places); $(inside | tr '\n' ' ')"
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
    [ "$(field "$after" has)" = true ] && [ "$(field "$after" active)" = "$active" ] || {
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
# A click on the window's title bar (the framework draws it in the application's own window)
# takes the keyboard from the page for a moment; a key typed then still reaches the field that
# had it, as in any window.
all=$(inside) || fail "the application's window $window has gone"
width=$(sed -n 1p <<<"$all" | cut -d' ' -f2 | cut -dx -f1)
sleep 3.5 # some time after the last click into the page, as a user's next click comes
m=$(mark)
xdotool mousemove --window "$window" $((width / 2)) 12 click 1
sleep 0.5
title_bar="the page $(since "$m" | grep -qF '"ev":"blur"' && echo lost || echo kept) the keyboard (X's input focus: $(focused))"
xdotool key 7
text[second]+=7
await 5 "$m" "\"ev\":\"value\",\"id\":\"second\",\"value\":\"${text[second]}\"" ||
    fail "the key 7 typed after a click on the title bar did not reach the field that had the keyboard (reports: $(since "$m" | tr '\n' ' '); X's input focus: $(focused))"
click_and_type 4 first 3
click_and_type 5 second 4
click_and_type 6 first 5
say "a click on the title bar: $title_bar; the key typed next reached the field that had it"
say "ok 1: six clicks (fields, outside them, after the title bar): the page had the keyboard on what was clicked each time; every typed key arrived (first field \"${text[first]}\", second \"${text[second]}\")"
shot typed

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

# ---- 3. The web view fills the window at every size ---------------------------------------------------
# look: reads the windows into window_area ("WxH+X+Y" of the application's window), view_area
# (the same of the web view's windows, when they all cover one area) and view_frame (the frame
# around that area: "left L, top T, right R, bottom B"); wrong says what does not fit, if
# anything: windows of the web view that differ, a frame unlike the first one seen (left, right
# and bottom equal, the title bar on top), or a page whose own size is not its window's.
first_frame=
look() {
    local all inner tw th tx ty w h x y said
    wrong='' window_area='' view_area='' view_frame=''
    all=$(inside) || { wrong="the application's window has gone"; return; }
    window_area=$(sed -n 1p <<<"$all" | cut -d' ' -f2)
    inner=$(tail -n +2 <<<"$all" | cut -d' ' -f2 | sort -u)
    [ -n "$inner" ] || { wrong="no web view window inside the window ($window_area)"; return; }
    [ "$(wc -l <<<"$inner")" -eq 1 ] ||
        { wrong="the web view's windows differ: $(tail -n +2 <<<"$all" | tr '\n' ' ')in the window $window_area"; return; }
    view_area=$inner
    read -r tw th tx ty <<<"${window_area//[x+]/ }"
    read -r w h x y <<<"${view_area//[x+]/ }"
    local left=$((x - tx)) top=$((y - ty)) right=$((tx + tw - x - w)) bottom=$((ty + th - y - h))
    view_frame="left $left, top $top, right $right, bottom $bottom"
    [ -n "$first_frame" ] || first_frame=$view_frame
    [ "$left" -eq "$right" ] && [ "$left" -eq "$bottom" ] && [ "$top" -gt "$left" ] && [ "$view_frame" = "$first_frame" ] ||
        { wrong="the web view is ${w}x$h in the window $window_area: a frame of $view_frame (at first: $first_frame)"; return; }
    said=$(last places)
    [ "$(field "$said" w) $(field "$said" h)" = "$w $h" ] ||
        wrong="the web view's window is ${w}x$h, the page inside it $(field "$said" w)x$(field "$said" h)"
}
fits() {
    look
    [ -z "$wrong" ]
}
look
[ -z "$wrong" ] || fail "as opened: $wrong"
say "as opened: the window is $window_area, the web view $view_area, its frame $first_frame"
sizes=()
for size in 900x700 1300x960 400x460 300x300 3400x2300 700x820; do
    xdotool windowsize "$window" ${size/x/ }
    # Each size is judged once it fits (the page has drawn at it), or as it is after 5 s.
    wait_for 5 fits || true
    look
    [ -z "$wrong" ] || { shot "size-$size"; fail "resized to $size: $wrong"; }
    sizes+=("$size: ${window_area%%+*}, page ${view_area%%+*}")
done
shot resized
say "ok 3: resized by the window manager, the web view filled the window's content area each time (asked: window, page): $(IFS=';'; echo "${sizes[*]}")"
say "ok 4: screenshots of the page with the typed text: $shots/typed.png, pasted.png, resized.png"
say "PASS in $((SECONDS - started_all)) s"

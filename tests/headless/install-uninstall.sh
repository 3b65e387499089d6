#!/usr/bin/env bash
# scripts/install.sh for a user and for the system folders, then --uninstall: the folders must
# be exactly as before (listings compared), folders that held other files are kept, a manifest
# that names paths outside the layout (or files changed or replaced) leaves them in place, the
# menu entries pass desktop-file-validate, and a missing or unbuilt build is refused without
# touching anything.
# Usage: tests/headless/install-uninstall.sh <build dir>   (all formats built)
set -euo pipefail
name=install-uninstall
fail() {
    echo "$name: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] || { echo "usage: $0 <build dir>" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (package desktop-file-utils; scripts/setup.sh installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/keyvane-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
install_sh() { "$root/scripts/install.sh" --build "$build" "$@"; }
# listing <dir>: every path below it with its type, mode and size (not times: adding and
# removing an entry changes a folder's time, which no installer can undo)
listing() { (cd "$1" && find . -printf '%y %m %s %p\n' | LC_ALL=C sort); }

# ---- Per user, in a home with some folders and files of its own ---------------------------------
home="$work/home with space"
mkdir -p "$home/.vst3/Other.vst3/Contents" "$home/.local/share/applications" "$home/.config"
echo "another plug-in" >"$home/.vst3/Other.vst3/Contents/other.so"
echo "[Desktop Entry]" >"$home/.local/share/applications/other.desktop"
before=$(listing "$home")

HOME="$home" install_sh >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the per-user install failed"; }
for f in .vst3/Keyvane.vst3/Contents/x86_64-linux/Keyvane.so .lv2/Keyvane.lv2/manifest.ttl \
    .lv2/Keyvane.lv2/libKeyvane.so .local/bin/keyvane .local/share/applications/keyvane.desktop \
    .local/share/icons/hicolor/scalable/apps/keyvane.svg .local/share/icons/hicolor/48x48/apps/keyvane.png; do
    [ -f "$home/$f" ] || fail "the per-user install did not put ~/$f in place"
done
[ -x "$home/.local/bin/keyvane" ] || fail "~/.local/bin/keyvane is not executable"
desktop-file-validate "$home/.local/share/applications/keyvane.desktop" ||
    fail "the per-user menu entry does not pass desktop-file-validate"
grep -qxF "Exec=\"$home/.local/bin/keyvane\"" "$home/.local/share/applications/keyvane.desktop" ||
    fail "the per-user menu entry does not start the program by its quoted full path: $(grep Exec= "$home/.local/share/applications/keyvane.desktop")"
grep -q "installed Keyvane" "$work/install.log" || fail "the install did not say what it did"
echo "$name: per-user install into a home with a space in its name:"
sed 's/^/    /' "$work/install.log"

# A second install replaces the first; a file of the user's inside a folder the install made
# must survive the uninstall, and keep its folder.
HOME="$home" install_sh >/dev/null 2>&1 || fail "installing a second time failed"
echo "user's own" >"$home/.lv2/mine.ttl"
HOME="$home" install_sh --uninstall >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "the uninstall failed"; }
grep -q "kept folder $home/.lv2" "$work/uninstall.log" || fail "the uninstall did not say it kept ~/.lv2 for the user's file"
[ -f "$home/.lv2/mine.ttl" ] || fail "the uninstall removed a file it had not installed"
rm -f "$home/.lv2/mine.ttl"
rmdir "$home/.lv2"
after=$(listing "$home")
[ "$before" = "$after" ] || {
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "install then uninstall did not leave the home folder as it was"
}
HOME="$home" install_sh --uninstall | grep -q "nothing to uninstall" || fail "a second uninstall did not say there was nothing to do"
echo "$name: per-user install, reinstall and uninstall leave the home as before ($(echo "$before" | wc -l) entries compared)"

# ---- An edited manifest: what is not Keyvane's to remove is reported and kept ----------------------
# The manifest names a file in ~/Documents, one outside the home, a detour through "..", a user's
# file beside the menu entry, and the folders ~/Documents and the scratch folder; the menu entry
# was edited since the install, and ~/.local/bin/keyvane was the user's before the install
# replaced it.
home3="$work/home3"
mkdir -p "$home3/Documents" "$home3/.local/bin"
echo "notes" >"$home3/Documents/notes.txt"
echo "elsewhere" >"$work/elsewhere.txt"
printf '#!/bin/sh\necho the user s own\n' >"$home3/.local/bin/keyvane"
HOME="$home3" install_sh >"$work/install3.log" 2>&1 || { cat "$work/install3.log"; fail "the install into the third home failed"; }
grep -q "replacing $home3/.local/bin/keyvane" "$work/install3.log" || fail "the install did not say it replaced ~/.local/bin/keyvane"
echo "user's own" >"$home3/.local/share/applications/other.desktop"
echo "# edited" >>"$home3/.local/share/applications/keyvane.desktop"
cat >>"$home3/.local/share/keyvane/install-manifest.txt" <<EOF
file $home3/Documents/notes.txt
file $work/elsewhere.txt
file $home3/.vst3/Keyvane.vst3/../../Documents/notes.txt
file $home3/.local/share/applications/other.desktop
dir $home3/Documents
dir $work
EOF
HOME="$home3" install_sh --uninstall >"$work/uninstall3.log" 2>&1 || { cat "$work/uninstall3.log"; fail "the uninstall with an edited manifest failed"; }
for f in "$home3/Documents/notes.txt" "$work/elsewhere.txt" "$home3/.local/share/applications/other.desktop" \
    "$home3/.local/share/applications/keyvane.desktop" "$home3/.local/bin/keyvane"; do
    [ -f "$f" ] || { cat "$work/uninstall3.log"; fail "the uninstall removed $f, which was not Keyvane's to remove"; }
done
[ -d "$home3/Documents" ] || fail "the uninstall removed ~/Documents"
[ "$(grep -c 'not a place where Keyvane installs' "$work/uninstall3.log")" -eq 6 ] ||
    { cat "$work/uninstall3.log"; fail "the uninstall did not report each path outside its layout"; }
grep -q "kept $home3/.local/share/applications/keyvane.desktop: it changed since" "$work/uninstall3.log" ||
    fail "the uninstall did not report the edited menu entry"
grep -q "kept $home3/.local/bin/keyvane: it was there before the install replaced it" "$work/uninstall3.log" ||
    fail "the uninstall did not report the file the install had replaced"
[ ! -e "$home3/.vst3/Keyvane.vst3" ] && [ ! -e "$home3/.lv2/Keyvane.lv2" ] ||
    fail "the uninstall with an edited manifest left Keyvane's own plug-ins"
echo "$name: an edited manifest: the paths outside the layout, the edited and the replaced file are kept and named:"
grep 'kept' "$work/uninstall3.log" | sed 's/^/    /'

# ---- System layout under a scratch prefix --------------------------------------------------------
prefix="$work/system/usr/local"
mkdir -p "$work/system"
before=$(listing "$work/system")
install_sh --system --prefix "$prefix" >"$work/system.log" 2>&1 || { cat "$work/system.log"; fail "the system install failed"; }
for f in lib/vst3/Keyvane.vst3/Contents/x86_64-linux/Keyvane.so lib/lv2/Keyvane.lv2/manifest.ttl bin/keyvane \
    share/applications/keyvane.desktop share/icons/hicolor/scalable/apps/keyvane.svg share/icons/hicolor/256x256/apps/keyvane.png; do
    [ -f "$prefix/$f" ] || fail "the system install did not put <prefix>/$f in place"
done
desktop-file-validate "$prefix/share/applications/keyvane.desktop" || fail "the system menu entry does not pass desktop-file-validate"
grep -qx 'Exec=keyvane' "$prefix/share/applications/keyvane.desktop" || fail "the system menu entry does not start 'keyvane' from the PATH"
install_sh --system --prefix "$prefix" --uninstall >/dev/null
after=$(listing "$work/system")
[ "$before" = "$after" ] || {
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "system install then uninstall did not leave the folders as they were"
}
echo "$name: system install under a prefix and its uninstall leave the folders as before"

# ---- Refusals: nothing touched ---------------------------------------------------------------------
home2="$work/home2"
mkdir -p "$home2"
before=$(listing "$home2")
refused() { # refused <what> <expected message part> <install.sh arguments...>
    local what=$1 expect=$2 status=0
    shift 2
    HOME="$home2" "$root/scripts/install.sh" "$@" >"$work/refusal.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "$what: install.sh did not refuse"
    grep -q "$expect" "$work/refusal.log" || fail "$what: install.sh did not say why: $(cat "$work/refusal.log")"
    [ "$(listing "$home2")" = "$before" ] || fail "$what: install.sh touched the home folder"
    echo "$name: refused ($what): $(grep -m1 'error' "$work/refusal.log")"
}
refused "no build folder" "no build at" --build "$work/no-such-build"
mkdir -p "$work/not-configured"
refused "a folder that is not a CMake build" "not a configured CMake build" --build "$work/not-configured"
# A configured build whose artefacts were never built: the same install rules, pointing at
# artefacts that are not there.
mkdir -p "$work/unbuilt"
sed "s#$build/Keyvane_artefacts#$work/unbuilt/Keyvane_artefacts#g" "$build/cmake_install.cmake" >"$work/unbuilt/cmake_install.cmake"
refused "a configured build that was never built" "is incomplete" --build "$work/unbuilt"
echo "$name: PASS"

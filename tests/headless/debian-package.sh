#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it: file name and version (from VERSION),
# metadata (description, section, the dependencies the web view and JACK need at run time, no
# development package among them or among what they pull in),
# contents (only Keyvane's own paths, the system layout), and an install into a throw-away
# root with dpkg --root that puts every file where hosts and desktops look.
# Usage: tests/headless/debian-package.sh <build dir>   (all formats built)
set -euo pipefail
name=debian-package
fail() {
    echo "$name: FAIL: $*" >&2
    exit 1
}
[ $# -eq 1 ] || { echo "usage: $0 <build dir>" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "'$tool' is not installed (cmake, dpkg, desktop-file-utils)"
done
version=$(head -n 1 "$root/VERSION")
work=$(mktemp -d "${TMPDIR:-/tmp}/keyvane-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

started=$(date +%s%N)
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/keyvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no keyvane_${version}_amd64.deb: $(ls "$work/out")"
echo "$name: built $(basename "$deb") in $((($(date +%s%N) - started) / 1000000)) ms, $(stat -c %s "$deb") bytes"

# ---- Metadata ---------------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = keyvane ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version '$(field Version)' is not VERSION's '$version'"
[ "$(field Architecture)" = amd64 ] || fail "architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fail "section is '$(field Section)'"
description=$(field Description)
[ "$(echo "$description" | wc -l)" -ge 3 ] || fail "the description has no long part: $description"
grep -q "VST3" <<<"$description" && grep -q "LV2" <<<"$description" || fail "the description does not say what it is"
depends=$(field Depends)
# depends_on <package>: named in Depends, alone or as one of alternatives
depends_on() { tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/ .*$//' | grep -qxF "$1"; }
# The web view and JACK are opened while running, by the names the runtime packages install:
# the package must depend on what provides them here.
for so in libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0 libgtk-3.so.0 libglib-2.0.so.0 libjack.so.0; do
    path=$(ls /usr/lib/x86_64-linux-gnu/"$so" 2>/dev/null | head -n 1)
    [ -n "$path" ] || fail "$so is not on this machine, so its provider cannot be checked"
    provider=$(dpkg -S "$path" | cut -d: -f1 | head -n 1)
    depends_on "$provider" || fail "Depends lacks $provider, which provides $so: $depends"
done
for lib in libc6 libstdc++6 libcurl4 libfreetype6 libasound2; do
    depends_on "$lib" || fail "Depends lacks $lib (linked): $depends"
done
echo "$name: Depends: $depends"
# No development package, named or pulled in: what apt would install with the package on a
# machine that has nothing installed (an empty dpkg status; simulated, nothing changes here).
devs=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ +//; s/ .*$//' | grep -E -- '-dev$' || true)
[ -z "$devs" ] || fail "Depends names development packages: $(echo $devs)"
: >"$work/empty-status"
apt-get -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 -s --no-install-recommends install "$deb" \
    >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; fail "apt cannot resolve the package's dependencies"; }
pulled=$(awk '$1 == "Inst" { print $2 }' "$work/apt.log")
grep -qx keyvane <<<"$pulled" || fail "apt's simulated install does not install keyvane: $(tail -n 5 "$work/apt.log")"
devs=$(grep -E -- '-dev$' <<<"$pulled" || true)
[ -z "$devs" ] || fail "installing the package pulls in development packages: $(echo $devs)"
echo "$name: installed on an empty system it pulls in $(grep -c . <<<"$pulled") packages, none of them a development package"

# ---- Contents: only Keyvane's paths, in the system layout -------------------------------------------
contents=$(dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }')
allowed='^\./usr/(|bin/|bin/keyvane|lib/|lib/vst3/|lib/vst3/Keyvane\.vst3/.*|lib/lv2/|lib/lv2/Keyvane\.lv2/.*|share/|share/applications/|share/applications/keyvane\.desktop|share/icons/|share/icons/hicolor/|share/icons/hicolor/[^/]+/|share/icons/hicolor/[^/]+/apps/|share/icons/hicolor/[^/]+/apps/keyvane\.(svg|png))$'
strays=$(awk '{ print $2 }' <<<"$contents" | grep -vE "$allowed" || true)
[ -z "$strays" ] || fail "files outside Keyvane's own paths: $strays"
while read -r mode path; do
    case "$mode" in d*) ;; *) [ "${mode:1:9}" = rw-r--r-- ] || [ "${mode:1:9}" = rwxr-xr-x ] || fail "$path has mode $mode" ;; esac
done <<<"$contents"
grep -q ' \./usr/bin/keyvane$' <<<"$contents" && grep -q '^-rwxr-xr-x \./usr/bin/keyvane$' <<<"$contents" ||
    fail "/usr/bin/keyvane is missing or not executable"
echo "$name: $(grep -c '^-' <<<"$contents") files, all under Keyvane's own paths"

# ---- Installed into a throw-away root -------------------------------------------------------------
# Dependencies are not installed there (--force-depends); maintainer scripts: none.
target="$work/root"
mkdir -p "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/info"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root could not install the package"; }
dpkg --root="$target" -s keyvane | grep -q '^Status: install ok installed' || fail "dpkg does not list keyvane as installed in the throw-away root"
for f in usr/lib/vst3/Keyvane.vst3/Contents/x86_64-linux/Keyvane.so usr/lib/vst3/Keyvane.vst3/Contents/Resources/moduleinfo.json \
    usr/lib/lv2/Keyvane.lv2/manifest.ttl usr/lib/lv2/Keyvane.lv2/dsp.ttl usr/lib/lv2/Keyvane.lv2/libKeyvane.so usr/bin/keyvane \
    usr/share/applications/keyvane.desktop usr/share/icons/hicolor/scalable/apps/keyvane.svg; do
    [ -f "$target/$f" ] || fail "/$f is missing after dpkg --root"
done
for f in usr/bin/keyvane usr/lib/vst3/Keyvane.vst3/Contents/x86_64-linux/Keyvane.so usr/lib/lv2/Keyvane.lv2/libKeyvane.so; do
    ! readelf -S "$target/$f" | grep -q '\.symtab' || fail "/$f is not stripped"
    # Libraries opened while running are opened by their versioned names, which the runtime
    # packages install, never by the development packages' unversioned links.
    unversioned=$(grep -aoE 'lib(webkit2gtk-4\.[01]|javascriptcoregtk-4\.[01]|soup-(3\.0|2\.4)|gtk-3|glib-2\.0)\.so($|[^.0-9a-z_-])' "$target/$f" | sort -u | tr -d '\0' || true)
    [ -z "$unversioned" ] || fail "/$f opens libraries by names only development packages install: $(echo $unversioned)"
done
desktop-file-validate "$target/usr/share/applications/keyvane.desktop" || fail "the packaged menu entry does not pass desktop-file-validate"
grep -q '<urn:example:keyvane>' "$target/usr/lib/lv2/Keyvane.lv2/manifest.ttl" || fail "the packaged LV2 manifest does not name the plug-in"
dpkg --root="$target" --log=/dev/null -r keyvane >/dev/null 2>&1 || fail "dpkg --root could not remove the package"
left=$(cd "$target" && find usr -type f 2>/dev/null || true)
[ -z "$left" ] || fail "removing the package left files behind: $left"
echo "$name: dpkg --root installs $(grep -c '^-' <<<"$contents") files in the system layout and removes them all"
echo "$name: PASS"

#!/usr/bin/env bash
# Prepares a Debian 12 (bookworm) machine to build and test Keyvane.
# Idempotent: packages already present and a JUCE already unpacked are kept.
#
#   scripts/setup.sh            install packages, unpack JUCE 8.0.6 and apply our fixes to it
#   prints the JUCE prefix on its last line ("juce-prefix: <dir>")
#
# JUCE is unpacked once, as it comes, into <cache>/keyvane/juce-8.0.6. The fixes we carry
# (patches/juce/*.patch, one per fault) are applied to a copy of it whose name holds a hash of
# the patch files, juce-8.0.6-patched-<hash>: a changed or added patch gets a fresh copy and
# never meets a tree patched before, and the build (cmake/KeyvaneJuce.cmake) computes the same
# hash to find its copy. A patch that no longer applies stops the set-up with its name.
#
# JUCE 8 is not in bookworm. Its module sources come from Debian's next release,
# downloaded with a private apt state so that the machine's apt sources stay as
# they are; the code generator (juceaide) comes from bookworm's JUCE 7 package,
# because the newer release's binaries need a newer C library.
set -euo pipefail

JUCE_VERSION=8.0.6
JUCE_DEB_VERSION=8.0.6+ds-2
JUCEAIDE_DEB_VERSION=7.0.5+ds-1
NEXT_RELEASE=trixie

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/keyvane"
prefix="$cache_root/juce-$JUCE_VERSION"
apply_patches="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/apply-juce-patches.py"

say() { printf 'setup: %s\n' "$*" >&2; }
fail() {
    printf 'setup: error: %s\n' "$*" >&2
    exit 1
}

packages=(
    build-essential cmake pkg-config ca-certificates curl python3 ccache
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxrender-dev
    xvfb x11-apps imagemagick xdotool openbox jackd2 lilv-utils jalv
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev lld clang-format nodejs npm procps patch
    ardour desktop-file-utils librsvg2-bin chromium
)

install_packages() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        # nodejs may come from another repository with npm built in.
        if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
        if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || fail "missing packages (${missing[*]}) and not root: run 'sudo $0'"
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null || fail "apt-get update failed: is Debian's archive reachable?"
    local log
    log=$(mktemp)
    if ! apt-get install -y -q --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
        local why
        why=$(grep -E '^E: ' "$log" | head -n 1)
        rm -f "$log"
        fail "could not install packages: ${why:-apt-get install failed}"
    fi
    rm -f "$log"
}

# The archive address is the machine's own (its bookworm source); the project names no host.
debian_archive() {
    local uri
    uri=$(grep -hE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -v security | grep -oE 'https?://[^ ]+/debian/?' | head -n 1 || true)
    [ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list*: cannot download JUCE $JUCE_VERSION"
    printf '%s' "${uri%/}"
}

patch_juce_config() {
    local cfgdir="$prefix/lib/cmake/JUCE-$JUCE_VERSION"
    python3 - "$cfgdir" <<'PY' || fail "could not patch JUCEConfig.cmake for a private prefix (package layout changed?)"
import pathlib, sys
cfgdir = pathlib.Path(sys.argv[1])
cfg = cfgdir / "JUCEConfig.cmake"
text = cfg.read_text()
if text.startswith("# keyvane: relocated"):
    sys.exit(0)
steps = [
    # JUCE then builds its LV2 and VST3 helpers from source; the packaged ones need a newer C library.
    ('include("${CMAKE_CURRENT_LIST_DIR}/LV2_HELPER.cmake")\n', ""),
    ('include("${CMAKE_CURRENT_LIST_DIR}/VST3_HELPER.cmake")\n', ""),
    ('"/usr/lib/x86_64-linux-gnu/juce/juceaide"', '"${_keyvane_prefix}/bin/juceaide"'),
    ('"/usr/share/juce/modules', '"${_keyvane_prefix}/share/juce/modules'),
    ('"/usr/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6/', '"${CMAKE_CURRENT_LIST_DIR}/'),
]
for old, new in steps:
    if old not in text:
        sys.exit("not found: " + old.strip())
    text = text.replace(old, new)
head = ('# keyvane: relocated into a private prefix by scripts/setup.sh\n'
        'get_filename_component(_keyvane_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)\n')
cfg.write_text(head + text)
for f in cfgdir.glob("*_HELPER*.cmake"):
    f.unlink()
PY
}

patch_lv2_uri_block() {
    local h="$prefix/share/juce/modules/juce_audio_plugin_client/detail/juce_CheckSettingMacros.h"
    [ -f "$h" ] || fail "juce_CheckSettingMacros.h missing from the unpacked modules"
    python3 - "$h" <<'PY' || fail "could not remove Debian's LV2 URI override from juce_CheckSettingMacros.h"
import pathlib, sys
p = pathlib.Path(sys.argv[1])
data = p.read_bytes()
marker = b"JUCE/Debian using default LV2URI"
if marker not in data:
    sys.exit(0)  # already removed
lines = data.split(b"\n")
start = None
for i, line in enumerate(lines):
    if line.strip().startswith(b"#if JucePlugin_Build_LV2 && ! defined (JucePlugin_LV2URI)"):
        start = i
        break
if start is None:
    sys.exit("block start not found")
depth = 0
end = None
for j in range(start, len(lines)):
    s = lines[j].strip()
    if s.startswith(b"#if"):
        depth += 1
    elif s.startswith(b"#endif"):
        depth -= 1
        if depth == 0:
            end = j
            break
if end is None or not any(marker in l for l in lines[start:end + 1]):
    sys.exit("block end not found")
del lines[start:end + 1]
p.write_bytes(b"\n".join(lines))
PY
}

fetch_juce() {
    if [ -f "$prefix/.complete" ]; then
        return 0
    fi
    say "obtaining JUCE $JUCE_VERSION into $prefix"
    local work
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    local archive
    archive=$(debian_archive)
    mkdir -p "$work/lists/partial" "$work/archives/partial"
    printf 'deb %s %s main\n' "$archive" "$NEXT_RELEASE" >"$work/next.list"
    local private=(
        -o Dir::Etc::SourceList="$work/next.list" -o Dir::Etc::SourceParts=/nonexistent
        -o Dir::State::Lists="$work/lists" -o Dir::Cache::pkgcache="$work/pkgcache.bin"
        -o Dir::Cache::srcpkgcache="$work/srcpkgcache.bin" -o Debug::NoLocking=1
        -o APT::Sandbox::User=root -o Acquire::Languages=none -o Dir::Cache::archives="$work/archives"
    )
    apt-get "${private[@]}" update -q >"$work/update.log" 2>&1 ||
        fail "could not read the package list of Debian '$NEXT_RELEASE' ($(grep -E '^(E|W):' "$work/update.log" | head -n 1))"
    (cd "$work" && apt-get "${private[@]}" download -q \
        "juce-modules-source=$JUCE_DEB_VERSION" "juce-modules-source-data=$JUCE_DEB_VERSION" >"$work/dl.log" 2>&1) ||
        fail "could not download juce-modules-source $JUCE_DEB_VERSION from '$NEXT_RELEASE' ($(grep -E '^E:' "$work/dl.log" | head -n 1))"
    apt-get update -q >/dev/null 2>&1 || true
    (cd "$work" && apt-get download -q "juce-modules-source=$JUCEAIDE_DEB_VERSION" >"$work/dl7.log" 2>&1) ||
        fail "could not download bookworm's juce-modules-source $JUCEAIDE_DEB_VERSION for juceaide ($(grep -E '^E:' "$work/dl7.log" | head -n 1))"

    local stage="$work/stage" old="$work/old"
    mkdir -p "$stage" "$old"
    local deb
    for deb in "$work"/juce-modules-source_8*.deb "$work"/juce-modules-source-data_8*.deb; do
        dpkg-deb -x "$deb" "$stage"
    done
    dpkg-deb -x "$work"/juce-modules-source_7*.deb "$old"

    rm -rf "$prefix"
    mkdir -p "$prefix/bin" "$prefix/lib/cmake" "$prefix/share/juce"
    cp -a "$stage"/usr/lib/*/cmake/JUCE-"$JUCE_VERSION" "$prefix/lib/cmake/" ||
        fail "JUCE $JUCE_VERSION CMake files not found in the package"
    cp -a "$stage/usr/share/juce/modules" "$prefix/share/juce/" || fail "JUCE modules not found in the package"
    local aide
    aide=$(find "$old" -type f -name juceaide | head -n 1)
    [ -n "$aide" ] || fail "juceaide not found in bookworm's juce-modules-source"
    cp "$aide" "$prefix/bin/juceaide"
    chmod +x "$prefix/bin/juceaide"

    patch_juce_config
    patch_lv2_uri_block
    touch "$prefix/.complete"
}

# Copies the unpacked JUCE and applies every patch to the copy, through the step every platform
# shares (scripts/apply-juce-patches.py): each patch must apply cleanly and leave its marker
# ("# Marker: <text>" in its header) in the files it changes. The copy's name carries the patch
# set's id, which cmake/KeyvaneJuceFixes.cmake computes the same way.
patch_juce() {
    local id
    id=$(python3 "$apply_patches" --id) || fail "could not read patches/juce"
    patched_prefix="$cache_root/juce-$JUCE_VERSION-patched-$id"
    [ -f "$patched_prefix/.complete" ] && return 0
    say "applying the fixes in patches/juce to JUCE $JUCE_VERSION into $patched_prefix"
    python3 "$apply_patches" --copy "$prefix" share/juce/modules "$patched_prefix" ||
        fail "JUCE $JUCE_VERSION was not patched (the message above names the patch)"
}

install_packages
fetch_juce
patch_juce
echo "juce-prefix: $patched_prefix"

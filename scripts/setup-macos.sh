#!/usr/bin/env bash
# Prepares a Mac to build and test Keyvane. Idempotent: tools already present and a JUCE already
# checked out are kept.
#
#   scripts/setup-macos.sh      install the tools, check out JUCE 8.0.6 and apply our fixes to it
#   prints the patched JUCE on its last line ("juce-dir: <dir>"), which the build finds by itself
#
# Tools: Xcode's command line tools (compilers, codesign, notarytool; installed by
# `xcode-select --install`, which needs a person at the screen) and, through Homebrew, CMake,
# Ninja, GoogleTest, Google Benchmark and Node.
#
# JUCE is upstream's release 8.0.6, checked out once into <cache>/keyvane/juce-8.0.6-upstream
# and verified by its commit; any other version is refused. The fixes in patches/juce are
# applied (scripts/apply-juce-patches.py, the same step as on Linux) to a copy of it,
# juce-8.0.6-patched-<hash of the patch files>, which cmake/KeyvaneJuce.cmake finds by the same
# name. <cache> is $XDG_CACHE_HOME, or ~/.cache.
set -euo pipefail

JUCE_VERSION=8.0.6
JUCE_COMMIT=51a8a6d7aeae7326956d747737ccf1575e61e209 # upstream tag 8.0.6
JUCE_REPOSITORY=https://github.com/juce-framework/JUCE.git
BREW_PACKAGES=(cmake ninja googletest google-benchmark node)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/keyvane"
checkout="$cache_root/juce-$JUCE_VERSION-upstream"

say() { printf 'setup-macos: %s\n' "$*" >&2; }
fail() {
    printf 'setup-macos: error: %s\n' "$*" >&2
    exit 1
}

[ "$(uname -s)" = Darwin ] || fail "this is the set-up for macOS; on Debian run scripts/setup.sh"

install_tools() {
    xcode-select -p >/dev/null 2>&1 ||
        fail "Xcode's command line tools are missing: run 'xcode-select --install', then this script again"
    command -v brew >/dev/null 2>&1 ||
        fail "Homebrew is missing: install it from https://brew.sh, then run this script again"
    local missing=() p
    for p in "${BREW_PACKAGES[@]}"; do
        brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        say "installing ${missing[*]} with Homebrew"
        HOMEBREW_NO_AUTO_UPDATE=1 brew install "${missing[@]}" || fail "brew install ${missing[*]} failed"
    fi
    command -v python3 >/dev/null 2>&1 || fail "python3 is missing (it comes with Xcode's command line tools)"
    command -v patch >/dev/null 2>&1 || fail "patch is missing (it comes with Xcode's command line tools)"
}

# The version a JUCE tree says it is (its top CMakeLists.txt).
juce_tree_version() {
    sed -n 's/^project(JUCE VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt" 2>/dev/null | head -n 1
}

fetch_juce() {
    if [ -d "$checkout" ]; then
        local version head
        version=$(juce_tree_version "$checkout")
        head=$(git -C "$checkout" rev-parse HEAD 2>/dev/null || true)
        [ "$version" = "$JUCE_VERSION" ] ||
            fail "$checkout holds JUCE ${version:-of no known version}, not $JUCE_VERSION: Keyvane's fixes are made for JUCE $JUCE_VERSION only; remove that folder"
        [ "$head" = "$JUCE_COMMIT" ] ||
            fail "$checkout is not upstream's JUCE $JUCE_VERSION (commit ${head:-unknown}, expected $JUCE_COMMIT); remove that folder"
        [ -z "$(git -C "$checkout" status --porcelain)" ] ||
            fail "$checkout has changes of its own (git status): remove that folder"
        return 0
    fi
    say "checking out JUCE $JUCE_VERSION into $checkout"
    mkdir -p "$cache_root"
    local stage="$checkout.partial-$$"
    rm -rf "$stage"
    git -c advice.detachedHead=false clone --quiet --depth 1 --branch "$JUCE_VERSION" "$JUCE_REPOSITORY" "$stage" ||
        { rm -rf "$stage"; fail "could not check out JUCE $JUCE_VERSION from $JUCE_REPOSITORY"; }
    local head
    head=$(git -C "$stage" rev-parse HEAD)
    if [ "$head" != "$JUCE_COMMIT" ] || [ "$(juce_tree_version "$stage")" != "$JUCE_VERSION" ]; then
        rm -rf "$stage"
        fail "the tag $JUCE_VERSION of $JUCE_REPOSITORY is commit $head, not $JUCE_COMMIT: refusing it"
    fi
    mv "$stage" "$checkout" 2>/dev/null || { rm -rf "$stage"; [ -d "$checkout" ] || fail "could not create $checkout"; }
}

# A copy of the checkout (its files, not its history) with every fix applied, by the step the
# Linux set-up uses too.
patch_juce() {
    local id
    id=$(python3 "$root/scripts/apply-juce-patches.py" --id) || fail "could not read patches/juce"
    patched="$cache_root/juce-$JUCE_VERSION-patched-$id"
    [ -f "$patched/.complete" ] && return 0
    say "applying the fixes in patches/juce to JUCE $JUCE_VERSION into $patched"
    python3 "$root/scripts/apply-juce-patches.py" --copy "$checkout" modules "$patched" ||
        fail "JUCE $JUCE_VERSION was not patched (the message above names the patch)"
}

install_tools
fetch_juce
patch_juce
echo "juce-dir: $patched"

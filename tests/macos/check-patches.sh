#!/usr/bin/env bash
# The JUCE fixes as every platform gets them: the whole of patches/juce applied in order, by the
# step both set-ups use (scripts/apply-juce-patches.py), to a clean copy of the JUCE 8.0.6 that
# scripts/setup.sh unpacked; then the configure step's report for Linux and for macOS, which
# must find every fix its platform needs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
unpacked="${XDG_CACHE_HOME:-$HOME/.cache}/keyvane/juce-8.0.6/share/juce/modules"
[ -d "$unpacked" ] || { echo "check-patches: no unpacked JUCE at $unpacked (run scripts/setup.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$unpacked" "$work/modules"
python3 "$root/scripts/apply-juce-patches.py" "$work/modules"

status=0
for platform in linux macos; do
    report=$(cmake -DKEYVANE_JUCE_MODULES="$work/modules" -DKEYVANE_PLATFORM="$platform" \
        -P "$root/cmake/KeyvaneJuceFixes.cmake" 2>&1) || status=1
    printf '%s\n' "$report"
    printf '%s\n' "$report" | grep -q "has all [0-9]* fixes for $platform" || status=1
done
[ "$status" -eq 0 ] || echo "check-patches: a platform lacks fixes after the patch step (see above)" >&2
exit "$status"

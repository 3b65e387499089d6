#!/usr/bin/env bash
# Builds Keyvane and runs every test, from a fresh machine on (the set-up is idempotent):
#   1. Release build of the plug-in (Standalone, VST3, LV2) and the unit tests
#   2. benchmarks, briefly, with their figures printed (never asserted)
#   3. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer (clang, debug,
#      JUCE assertions fail the tests)
#   4. the thread stress tests under ThreadSanitizer
#   5. the fuzzers, each for a bounded time (built in step 3's sanitizer build)
#   6. the page-script tests (Node's test runner), the page kit's type check (tsc) and the
#      studio and offline page in chromium (keyboard, accessibility audit, sizes, contrast)
#   7. headless runs of the standalone application and of the LV2 build in a real host, the
#      install and uninstall, the Debian package, and Ardour 7 with the installed VST3 and LV2
#   8. what Linux can check of the macOS build: our code parsed through JUCE's macOS branches,
#      the JUCE fixes applied to a clean tree with each platform's report, and the macOS
#      bundles' Info.plist and entitlements as JUCE's tool writes them
# Usage: scripts/test.sh [step...]   (steps: release bench asan tsan fuzz js headless macos; default all)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$(date +%s)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${KEYVANE_FUZZ_SECONDS:-60}

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

step() { printf '\n==== %s\n' "$*"; }

configure() { # configure <dir> <cmake options...>
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DKEYVANE_WERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
}

run_ctest() { # run_ctest <dir> <label>
    ctest --test-dir "$1" -L "$2" --output-on-failure -j "$jobs" --timeout 600
}

release() {
    step "Release build: plug-in formats, tests, benchmarks"
    mkdir -p build
    configure build/release -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release -j "$jobs"
    step "Unit tests (Release)"
    run_ctest build/release unit
}

bench() {
    step "Benchmarks (figures only)"
    local b
    for b in build/release/benchmarks/*_bench; do
        [ -x "$b" ] || continue
        echo "-- $(basename "$b")"
        "$b" --benchmark_min_time=0.05 --benchmark_counters_tabular=true
    done
    # The editor's cost next to a bare web-view plug-in's, briefly (short CPU windows).
    if [ -x benchmarks/editor/run.sh ] && [ -d build/release/benchmarks/editor ]; then
        echo "-- editor cost (benchmarks/editor/run.sh --quick)"
        bash benchmarks/editor/run.sh build/release --quick
    fi
}

# The sanitizer build (clang, AddressSanitizer + UndefinedBehaviorSanitizer, debug, JUCE
# assertions fail the tests) also holds the fuzzers: every source carries libFuzzer's coverage
# hooks, so JUCE is compiled once for both steps. Its VST3 is built too, for the host check that
# unloads it while a job still waits (clang, unlike GCC, writes no GNU-unique symbols, one of the
# things that keep a library mapped after a host unloads it).
sanitizer_configured=
sanitizer_build() { # sanitizer_build <targets...>
    [ -n "$sanitizer_configured" ] ||
        configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DKEYVANE_SANITIZE=address,undefined -DKEYVANE_FUZZ=ON -DKEYVANE_LOG_ASSERTIONS=ON \
            -DKEYVANE_BENCHMARKS=OFF "-DKEYVANE_FORMATS=Standalone;VST3"
    sanitizer_configured=yes
    cmake --build build/asan --target "$@" -j "$jobs"
}

asan() {
    step "Unit tests under Address + UndefinedBehavior sanitizers (clang, debug)"
    local fuzzers
    fuzzers=$(cat fuzz/targets.txt 2>/dev/null || true)
    # shellcheck disable=SC2086 # one target per line
    sanitizer_build keyvane_all_tests keyvane_host_check $fuzzers
    run_ctest build/asan unit
    step "The VST3 unloaded while its update job waits (host check, sanitizers)"
    bash tests/host/unload-under-asan.sh build/asan
}

tsan() {
    step "Stress tests under ThreadSanitizer"
    # Only the stress programs, at -O1 with line tables: enough for the reports' stacks, and they
    # build quicker than -O2 with full debug information.
    configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYVANE_SANITIZE=thread \
        -DKEYVANE_BENCHMARKS=OFF -DKEYVANE_FORMATS=Standalone "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    cmake --build build/tsan --target keyvane_stress_tests -j "$jobs"
    if ctest --test-dir build/tsan -N -L stress | grep -q 'Total Tests: 0'; then
        echo "no stress tests yet"
        return 0
    fi
    run_ctest build/tsan stress
}

fuzz() {
    step "Fuzzers (${fuzz_seconds}s each)"
    [ -f fuzz/targets.txt ] || { echo "no fuzz targets yet"; return 0; }
    local name
    while read -r name; do
        [ -n "$name" ] || continue
        sanitizer_build "$name"
        # The fuzzer grows a scratch copy of the seeds; a crash leaves its input in build/asan.
        local corpus log status=0
        corpus=$(mktemp -d)
        log="build/asan/$name.log"
        cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
        echo "-- $name"
        "build/asan/fuzz/$name" "$corpus" \
            -max_total_time="$fuzz_seconds" -print_final_stats=1 \
            -artifact_prefix="build/asan/$name-" >"$log" 2>&1 </dev/null || status=$?
        rm -rf "$corpus"
        grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY' "$log" || true
        if [ "$status" -ne 0 ]; then
            tail -n 40 "$log"
            echo "fuzzer $name failed (exit $status); reproduce with: build/asan/fuzz/$name <input>," \
                "inputs saved as build/asan/$name-*; full log $log"
            return 1
        fi
    done <fuzz/targets.txt
}

js() {
    step "Page-script tests (node --test)"
    if ! ls tests/js/*.test.mjs >/dev/null 2>&1; then
        echo "no page-script tests yet"
        return 0
    fi
    node --test --test-reporter=spec tests/js/
    typecheck_pages
    step "Pages in a browser (chromium, puppeteer-core, axe-core)"
    node --test --test-reporter=spec tests/browser/
}

# The page kit's declarations (sdk/) against the studio page's scripts (site/). TypeScript
# comes from the npm registry, pinned in package-lock.json; `npm ci` runs again only when
# node_modules is missing or the lock file changed.
typecheck_pages() {
    step "Page kit types (tsc --noEmit)"
    local stamp=node_modules/.keyvane-lock-sha256 sum
    sum=$(sha256sum package-lock.json | cut -d' ' -f1)
    if [ ! -x node_modules/.bin/tsc ] || [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
        npm ci --no-audit --no-fund --loglevel=error ||
            { echo "test.sh: npm ci failed: is the npm registry reachable?" >&2; return 1; }
        echo "$sum" >"$stamp"
    fi
    npx --no-install tsc --noEmit -p sdk
    echo "tsc: the studio page's scripts agree with sdk/keyvane-host.d.ts"
}

headless() {
    step "Headless runs: standalone application, editor in its web view, LV2 in a host"
    local t
    for t in tests/headless/*.sh; do
        [ -f "$t" ] && [ "$(basename "$t")" != lib.sh ] || continue
        echo "-- $(basename "$t")"
        bash "$t" build/release
    done
}

# The macOS build as far as Linux can check it (a Mac runs .github/workflows/macos.yml): a clang
# configuration whose compile database lists every file of ours, and which writes the bundles'
# Info.plist and entitlements; only the resources the sources include are built.
macos() {
    step "macOS build, as far as Linux checks it: syntax pass, JUCE fixes, bundle files"
    mkdir -p build
    configure build/macos-check -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DKEYVANE_FUZZ=ON -DKEYVANE_MACOS_BUNDLE_FILES=ON
    cmake --build build/macos-check --target KeyvaneResources -j "$jobs" >/dev/null
    python3 tests/macos/syntax-pass.py build/macos-check "$jobs"
    bash tests/macos/check-patches.sh
    python3 tests/macos/check-bundle.py build/macos-check
    python3 tests/macos/check-commands.py
    if command -v rsvg-convert >/dev/null; then
        rsvg-convert -w 512 -h 512 packaging/icons/keyvane.svg -o build/macos-check/keyvane-512.png
        cmp -s build/macos-check/keyvane-512.png packaging/icons/keyvane-512.png || {
            echo "packaging/icons/keyvane-512.png is not the rendering of keyvane.svg:" \
                "rsvg-convert -w 512 -h 512 packaging/icons/keyvane.svg -o packaging/icons/keyvane-512.png" >&2
            return 1
        }
    fi
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(release bench asan tsan fuzz js headless macos)

for s in "${steps[@]}"; do
    case "$s" in
        release | bench | asan | tsan | fuzz | js | headless | macos) ;;
        *) echo "test.sh: unknown step '$s' (steps: release bench asan tsan fuzz js headless macos)" >&2; exit 2 ;;
    esac
done

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
timings=()
timed() { # timed <name> <command...>: runs it and notes how long it took
    local name=$1 t0=$(date +%s)
    shift
    "$@"
    timings+=("$(printf '%-9s %s' "$name" "$(minutes $(($(date +%s) - t0)))")")
    printf -- '---- %s took %s\n' "$name" "$(minutes $(($(date +%s) - t0)))"
}

setup() { bash scripts/setup.sh >/dev/null; }
timed setup setup
for s in "${steps[@]}"; do
    timed "$s" "$s"
done

printf '\nStep durations:\n'
printf '  %s\n' "${timings[@]}"
printf '\nAll test steps passed in %s.\n' "$(minutes $(($(date +%s) - started)))"


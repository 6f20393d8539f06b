#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Release build with the
# unit tests, the VST3 host harness and the standalone window test; the unit tests under the
# address and thread sanitizers; the Windows build checked under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --test

jobs=$(nproc)

# One X display for every test run: the editor tests open real windows. Big enough for the
# largest editor size.
source "$root/scripts/lib/xvfb.sh"
xvfb_log=$(mktemp)
start_xvfb 150 199 "$xvfb_log" 2600x1800
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
status=0
summary=$(mktemp)
trap 'stop_xvfb; rm -f "$summary" "$xvfb_log"' EXIT

# Adds one CTest run's closing line ("N% tests passed, F tests failed out of T") to the totals.
count_results() {
    local line
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
    [ -n "$line" ] && echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' >>"$summary"
    return 0
}

# run_ctest DIR [ctest arguments...]: runs CTest in DIR, keeps its output in DIR/ctest.log, counts
# its results and records a failure without stopping the script.
run_ctest() {
    local dir="$1" rc; shift
    set +e
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") 2>&1 | tee "$dir/ctest.log"
    rc=${PIPESTATUS[0]}
    set -e
    [ "$rc" -eq 0 ] || status=1
    count_results "$dir/ctest.log"
}

run_suite() {
    local name="$1" dir="$2"; shift 2
    echo "== $name"
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    run_ctest "$dir" ${TRAVONE_CTEST_ARGS:-}
}

run_suite "release" "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release

# The unit programs under the sanitizers: every unit test and the VST3 host harness under
# AddressSanitizer (with leak checks), the tests that run threads against each other (and the
# state fuzzing) under ThreadSanitizer.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1"
threaded='Stress|Fuzz|Threads|ProcessorHostState|AlignmentCapture|AlignmentWorkflow|ProcessorAlignment|ProcessorReferences|ReferenceLoader|LibraryTest|AnalysisEngineThread'
for san in thread address; do
    dir="$root/build/test-$san"
    echo "== $san sanitizer"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVONE_SANITIZER="$san" \
          -DTRAVONE_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target travone_unit_tests
    filter=()
    [ "$san" = thread ] && filter=(-R "$threaded")
    run_ctest "$dir" "${filter[@]}"
done

# The Windows x86-64 deliverables, cross-built with MinGW-w64 and checked under Wine.
echo "== windows"
bash "$root/scripts/windows/build-and-test.sh" || status=1

# One closing line over the Linux test runs; the Windows step reports its own results above, and
# the exit status covers everything.
read -r failed total < <(awk '{ f += $1; t += $2 } END { print f + 0, t + 0 }' "$summary")
[ "$status" -eq 0 ] || echo "some checks FAILED"
echo "tests: $((total - failed)) passed, $failed failed"
exit $status

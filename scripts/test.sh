#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Release build with the
# unit tests, the VST3 host harness and the standalone window test; the unit tests under the
# address and thread sanitizers; the Windows build checked under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --test

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
status=0

run_suite() {
    local name="$1" dir="$2"; shift 2
    echo "== $name"
    cmake -S "$root" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" ${TRAVONE_CTEST_ARGS:-}) || status=1
}

run_suite "release" "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release

# The unit programs under the sanitizers: every unit test under AddressSanitizer (with leak
# checks), the tests that run threads against each other (and the state fuzzing) under
# ThreadSanitizer.
threaded='Stress|Fuzz|Threads|AlignmentCapture|AlignmentWorkflow|ProcessorAlignment|ProcessorReferences|ReferenceLoader|LibraryTest|AnalysisEngineThread'
for san in thread address; do
    dir="$root/build/test-$san"
    echo "== $san sanitizer"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVONE_SANITIZER="$san" \
          -DTRAVONE_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target travone_unit_tests
    filter=()
    [ "$san" = thread ] && filter=(-R "$threaded")
    (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
        ctest --output-on-failure --no-tests=error -j "$jobs" "${filter[@]}") || status=1
done

# The Windows x86-64 deliverables, cross-built with MinGW-w64 and checked under Wine.
echo "== windows"
bash "$root/scripts/windows/build-and-test.sh" || status=1

exit $status

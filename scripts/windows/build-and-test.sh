#!/usr/bin/env bash
# Cross-builds the Windows x86-64 deliverables (Travone.vst3, Travone.exe) with MinGW-w64 and
# checks them under Wine:
#   1. installs the missing Debian packages (toolchain, Wine, Xvfb, resource tools);
#   2. fetches Debian's source packages of the libraries Debian does not ship for MinGW, through a
#      private deb-src list (the system's apt configuration is not touched);
#   3. cross-builds them as static libraries into a prefix under the build tree;
#   4. configures and builds the project for Windows (plug-in, standalone, host harness, unit tests);
#   5. checks every binary's imports (Windows system DLLs only) and the version resources;
#   6. under Xvfb and Wine: runs the unit tests and the VST3 host harness, starts the standalone,
#      takes a screenshot of its window, closes it and checks that it ended cleanly.
# Everything lives in one build folder (default build/windows); nothing outside it is cached.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="${TRAVONE_WINDOWS_BUILD:-$root/build/windows}"
jobs=$(nproc)
triple=x86_64-w64-mingw32
prefix="$build/prefix"
srcdir="$build/src"
project="$build/project"
artefacts="$build/artefacts"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
mkdir -p "$build" "$artefacts"
cd "$build"

phase_start=$SECONDS
timings=()
phase_done() { timings+=("$1 $((SECONDS - phase_start)) s"); phase_start=$SECONDS; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- 1. packages ---------------------------------------------------------------------------------
packages=(
    cmake ninja-build pkg-config dpkg-dev python3 juce-modules-source googletest
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev binutils-mingw-w64-x86-64
    wine64 wine xvfb xauth x11-utils xdotool imagemagick icoutils fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
phase_done packages

# --- 2. source packages --------------------------------------------------------------------------
# A private deb-src list for the same archives and suites as the system's binary sources.
apt_dir="$build/apt"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1)
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
source_packages=(libjpeg-turbo libpng1.6 flac libebur128 libsoxr)
# FFTW3: every transform of the plug-in (band solo, spectrum analyser, aligner).
source_packages+=(fftw3)

fetch_sources() {
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$srcdir"
    local n=0 f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        n=$((n + 1))
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/src$n.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        n=$((n + 1))
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/src$n.sources"
    done
    # A list without source indexes (a third-party archive) only warns; the fetch below decides.
    apt-get "${apt_opts[@]}" update -qq || echo "some source lists could not be read"
    local pkg version
    for pkg in "${source_packages[@]}"; do
        # Newest version first; a mirror may lack the newest one, then an older one is taken.
        local ok=0
        for version in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV); do
            if (cd "$srcdir" && apt-get "${apt_opts[@]}" source -qq "$pkg=$version" >"$apt_dir/$pkg.log" 2>&1); then
                echo "source $pkg $version"
                ok=1
                break
            fi
            echo "source $pkg $version could not be fetched, trying an older one"
            rm -rf "${srcdir:?}/$pkg"-*
        done
        [ $ok -eq 1 ] || { echo "could not fetch the source of $pkg"; cat "$apt_dir/$pkg.log"; exit 1; }
    done
    echo "${source_packages[*]}" >"$srcdir/.fetched"
}
[ "$(cat "$srcdir/.fetched" 2>/dev/null)" = "${source_packages[*]}" ] || { rm -rf "$srcdir"; fetch_sources; }
phase_done sources

# --- 3. static libraries -------------------------------------------------------------------------
source_of() {
    local d
    d=$(find "$srcdir" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort -V | tail -n 1)
    [ -n "$d" ] || { echo "no unpacked source for $1 in $srcdir"; exit 1; }
    echo "$d"
}

# name, source folder, CMake options: builds and installs once per source version, options and
# toolchain file.
build_library() {
    local name="$1" src="$2"; shift 2
    local key
    key=$( (echo "$*"; cat "$toolchain") | md5sum | cut -c1-12)
    local stamp
    stamp="$prefix/.built-$(basename "$src")-$key"
    [ -f "$stamp" ] && return 0
    echo "== building $name from $(basename "$src")"
    local dir="$build/deps/$name"
    rm -rf "$dir"
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTRAVONE_WINDOWS_PREFIX="$prefix" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
          -DCMAKE_POLICY_DEFAULT_CMP0077=NEW "$@" >"$dir.log" 2>&1 \
        || { cat "$dir.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" --target install >>"$dir.log" 2>&1 || { tail -n 60 "$dir.log"; exit 1; }
    touch "$stamp"
}

mkdir -p "$prefix/include" "$build/deps"
jpeg_src=$(source_of libjpeg-turbo)
# Its own install-dirs module resolves a relative library folder against the working directory.
build_library jpeg "$jpeg_src" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
# JUCE's reader uses libjpeg's internal header, and declares the library inside its own namespace,
# where the Windows jconfig.h would leave "boolean" undefined once rpcndr.h was read.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
sed -i '/^#ifndef __RPCNDR_H__/,/^#endif/c\typedef unsigned char boolean;' "$prefix/include/jconfig.h"

build_library png "$(source_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
# Stack protector and fortify would pull in a dynamic runtime (libssp / libwinpthread).
build_library flac "$(source_of flac)" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF \
    -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
# Its package file asks for Ogg even when built without it (its targets do not use Ogg).
sed -i 's/^\([[:space:]]*\)find_dependency(Ogg)/\1# built without Ogg/' "$prefix/lib/cmake/FLAC/flac-config.cmake"
# Test-only references and the test framework.
build_library ebur128 "$(source_of libebur128)" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DENABLE_TESTS=OFF
build_library soxr "$(source_of libsoxr)" -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF -DWITH_LSR_BINDINGS=OFF
# soxr writes no pkg-config file for Windows; the tests find it through one.
cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
prefix=$prefix
Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $(basename "$(source_of libsoxr)" | sed 's/^libsoxr-//')
Libs: -L\${prefix}/lib -lsoxr
Cflags: -I\${prefix}/include
EOF
# FFTW3 single precision. Its CMake build compiles the whole library with the SIMD flags it is
# given, so only SSE and SSE2 (part of every x86-64 CPU) are enabled: no AVX code can reach a CPU
# that lacks it. Its CMake checks find no aligned allocator on MinGW: it uses its own over malloc.
build_library fftw3f "$(source_of fftw3)" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON \
    -DENABLE_SSE=ON -DENABLE_SSE2=ON -DENABLE_AVX=OFF -DENABLE_AVX2=OFF -DENABLE_THREADS=OFF \
    -DENABLE_OPENMP=OFF -DDISABLE_FORTRAN=ON -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC
build_library googletest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
phase_done libraries

# --- 4. the project ------------------------------------------------------------------------------
juce_dir=$(dpkg -L juce-modules-source | grep -m 1 '/cmake/JUCE-7[^/]*$')
deliverables=(Travone_VST3 Travone_Standalone)
test_programs=(travone_host_tests travone_engine_tests travone_references_tests)
# The analyser's tests, on the Windows build of its FFT.
test_programs+=(travone_analysis_tests)
cmake -S "$root" -B "$project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTRAVONE_WINDOWS_PREFIX="$prefix" \
      -DJUCE_DIR="$juce_dir" -DCMAKE_BUILD_TYPE=Release -DTRAVONE_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
status=0
fail() { echo "FAILED: $*"; status=1; }
# One parallel build that keeps going, so that a test program that does not compile does not
# stop the others; then each target again (a no-op when it was built) to name what failed.
built_tests=()
if ! cmake --build "$project" -j "$jobs" --target "${deliverables[@]}" "${test_programs[@]}" -- -k 0; then
    cmake --build "$project" --target "${deliverables[@]}" >/dev/null 2>&1 \
        || { echo "FAILED: the Windows plug-in or standalone does not build"; exit 1; }
fi
for t in "${test_programs[@]}"; do
    if cmake --build "$project" --target "$t" >/dev/null 2>&1; then built_tests+=("$t"); else fail "building $t"; fi
done
phase_done project

# --- 5. binaries: imports and version resources --------------------------------------------------
plugin_dir="$project/plugin/Travone_artefacts/Release"
vst3="$plugin_dir/VST3/Travone.vst3/Contents/x86_64-win/Travone.vst3"
exe="$plugin_dir/Standalone/Travone.exe"
tests_dir="$project/tests"
test_exe() { case "$1" in travone_host_tests) echo "$tests_dir/host/$1.exe" ;; *) echo "$tests_dir/$1.exe" ;; esac; }
binaries=("$vst3" "$exe")
for t in "${built_tests[@]}"; do binaries+=("$(test_exe "$t")"); done

for b in "${binaries[@]}"; do
    [ -f "$b" ] || { fail "missing $b"; continue; }
    imports=$($triple-objdump -p "$b" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ' || true)
    echo "$(basename "$b") imports: $imports"
    if echo "$imports" | grep -qiE 'libstdc\+\+|libgcc|libwinpthread'; then
        fail "$(basename "$b") imports a MinGW runtime DLL"
    fi
done
exports=$($triple-objdump -p "$vst3" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' || true)
echo "Travone.vst3 exports: $(echo $exports)"
for name in InitDll ExitDll GetPluginFactory; do
    echo "$exports" | grep -qx "$name" || fail "Travone.vst3 does not export $name"
done
for b in "$exe" "$vst3"; do
    python3 "$root/tests/windows/check_version_resource.py" "$b" || fail "version resource of $(basename "$b")"
done
phase_done checks

# --- 6. under Wine -------------------------------------------------------------------------------
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs while the prefix is created.
export WINEDLLOVERRIDES="mscoree=;mshtml="
wine_bin=$(command -v wine64 || command -v wine)

source "$root/scripts/lib/xvfb.sh"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    stop_xvfb
}
trap cleanup EXIT
start_xvfb 150 199 "$build/xvfb.log"

if [ ! -f "$WINEPREFIX/.initialised" ]; then
    rm -rf "$WINEPREFIX"
    "$wine_bin" wineboot --init >"$build/wineboot.log" 2>&1 </dev/null || { cat "$build/wineboot.log"; exit 1; }
    wineserver -w
    touch "$WINEPREFIX/.initialised"
fi
phase_done wine-prefix

wine_tmp="$build/wine-tmp"
rm -rf "$wine_tmp"
mkdir -p "$wine_tmp"
export TRAVONE_TEST_TMP
TRAVONE_TEST_TMP=$(winepath -w "$wine_tmp" 2>/dev/null)

run_wine_tests() {
    local exe_path="$1" log
    log="$artefacts/$(basename "$1" .exe).log"
    echo "== $(basename "$exe_path") under Wine"
    # A hung program must not hang the run: 15 minutes each, far above what they need.
    (cd "$(dirname "$exe_path")" && timeout --kill-after=10 900 "$wine_bin" "$exe_path" --gtest_brief=1 </dev/null) >"$log" 2>&1
    local rc=$?
    grep -E '^\[  (PASSED|FAILED|SKIPPED) |^\[  FAILED  \]|^\[==========\]' "$log" || true
    [ $rc -eq 0 ] || { tail -n 80 "$log"; fail "$(basename "$exe_path") (exit $rc, log $log)"; }
}
set +e
for t in "${built_tests[@]}"; do run_wine_tests "$(test_exe "$t")"; done
phase_done wine-tests
timeout --kill-after=10 300 bash "$root/tests/windows/standalone_window.sh" "$wine_bin" "$exe" "$artefacts" \
    || fail "standalone window"
set -e
phase_done wine-standalone

echo "== Windows timings (${jobs} cores): ${timings[*]}"
[ $status -eq 0 ] && echo "== Windows build and checks passed" || echo "== Windows build or checks FAILED"
exit $status

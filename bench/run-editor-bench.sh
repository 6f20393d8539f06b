#!/usr/bin/env bash
# Runs travone-editor-bench on an Xvfb of its own (no window manager, the software renderer), so
# nothing else draws on that display. Arguments go to the program (see the top of
# bench/EditorMessageThreadBench.cpp), e.g.
#   bench/run-editor-bench.sh --seconds 10 playing_2500x1650
# BUILD_DIR (default build/rel) holds the built program; DISPLAYS ("first last", default
# "200 249") is the range of display numbers to take a free one from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build/rel}"
program="$build/bench/travone-editor-bench"
[ -x "$program" ] || { echo "build it first: cmake --build $build --target travone-editor-bench"; exit 2; }

source "$root/scripts/lib/xvfb.sh"
read -r first last <<<"${DISPLAYS:-200 249}"
log=$(mktemp)
trap 'stop_xvfb; rm -f "$log"' EXIT
start_xvfb "$first" "$last" "$log" 2600x1800
"$program" "$@"

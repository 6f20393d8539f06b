#!/usr/bin/env bash
# Starts the standalone application in a real X window under Xvfb with a fresh HOME, takes a
# screenshot (kept under the build tree), checks that it is not blank, then ends the program
# and checks that it exited without a crash.
set -euo pipefail

app="$1"
artefacts="$2"
mkdir -p "$artefacts"
work=$(mktemp -d)
export HOME="$work/home"
mkdir -p "$HOME"

source "$(dirname "$0")/../../scripts/lib/xvfb.sh"
cleanup() { stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT
start_xvfb 90 140 "$work/xvfb.log"

"$app" >"$artefacts/standalone.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Travone$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the application ended before showing its window"; cat "$artefacts/standalone.log"; exit 1; }
    sleep 0.2
done
[ -n "$window" ] || { echo "no window named Travone appeared"; exit 1; }
sleep 2 # let it paint

shot="$artefacts/standalone.png"
screenshot_not_blank "$shot" || exit 1

# JUCE quits its message loop on SIGINT: the application shuts down as from its quit command.
kill -INT "$pid"
status=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the application did not end"; kill -KILL "$pid"; exit 1; fi
wait "$pid" || status=$?
echo "exit status $status"
cat "$artefacts/standalone.log"
case "$status" in
    0) exit 0 ;;
    *) echo "the application crashed (status $status)"; exit 1 ;;
esac

#!/usr/bin/env bash
# Starts the standalone application in a real X window under Xvfb with a fresh HOME, checks that
# it shows the editor at its default size, resizes the window to the editor's smallest, default and
# largest sizes and checks each screenshot (kept under the build tree) at chosen pixels, then ends
# the program and checks that it exited without a crash.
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
start_xvfb 90 140 "$work/xvfb.log" 2600x1800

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

# The window's frame around the editor (borders, title bar, the wrapper's notice) stays the same
# at every size; a fresh start opens the editor at 1000 x 660.
xdotool windowmove --sync "$window" 0 0 2>/dev/null || xdotool windowmove "$window" 0 0
sleep 0.5
geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }
position() { xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'; }
read -r win_w win_h < <(geometry)
border=$(( (win_w - 1000) / 2 ))
top=$(( win_h - border - 660 ))
echo "window ${win_w}x${win_h}: border $border, top $top"
if [ "$border" -lt 0 ] || [ "$border" -gt 20 ] || [ "$top" -lt 0 ] || [ "$top" -gt 120 ]; then
    echo "the window does not hold a 1000 x 660 editor"; exit 1
fi

# rgb_in SHOT X Y W H: every pixel of the area as "r g b" lines.
rgb_in() {
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -depth 8 txt:- |
        sed -n 's/^[0-9]*,[0-9]*: *(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | cut -d. -f1 | tr -s ' '
}
# any_pixel SHOT X Y W H AWK-CONDITION (on r, g, b): true when some pixel of the area satisfies it.
any_pixel() {
    rgb_in "$1" "$2" "$3" "$4" "$5" | awk '{ r = $1; g = $2; b = $3; if ('"$6"') found = 1 } END { exit found ? 0 : 1 }'
}
near() { echo "(r - $1 < $4 && $1 - r < $4 && g - $2 < $4 && $2 - g < $4 && b - $3 < $4 && $3 - b < $4)"; }

failures=0
check() { if "${@:2}"; then echo "  ok: $1"; else echo "  FAILED: $1"; failures=$((failures + 1)); fi; }

# Keys typed into the fresh window, before any click, reach the editor: the space bar switches the
# A/B toggle to the reference (the toggle's right half turns pink) and back to the mix.
no_pixel() { ! any_pixel "$@"; }
read -r wx wy < <(position)
ab_x=$((wx + border + 278 + 369 / 2)); ab_y=$((wy + top + 239)); pink="$(near 255 95 162 40)"
shot="$artefacts/standalone-keys-mix.png"
import -window root "$shot"
check "the mix is playing at the start" no_pixel "$shot" $ab_x $ab_y 184 112 "$pink"
xdotool key --clearmodifiers space
sleep 1
shot="$artefacts/standalone-keys-reference.png"
import -window root "$shot"
check "space switched to the reference" any_pixel "$shot" $ab_x $ab_y 184 112 "$pink"
xdotool key --clearmodifiers space
sleep 1
shot="$artefacts/standalone-keys-mix-again.png"
import -window root "$shot"
check "space switched back to the mix" no_pixel "$shot" $ab_x $ab_y 184 112 "$pink"

for size in 800x528 1000x660 2500x1650; do
    w=${size%x*}; h=${size#*x}
    xdotool windowsize "$window" $((w + 2 * border)) $((h + top + border))
    for _ in $(seq 50); do [ "$(geometry)" = "$((w + 2 * border)) $((h + top + border))" ] && break; sleep 0.1; done
    sleep 1.5 # let it lay out and paint
    read -r wx wy < <(position)
    x=$((wx + border)); y=$((wy + top))
    shot="$artefacts/standalone-$size.png"
    import -window root "$shot"
    echo "editor $size at $x,$y: $shot"
    check "window size" test "$(geometry)" = "$((w + 2 * border)) $((h + top + border))"
    # The background gradient: its top colour at the top-left, its bottom colour at the bottom-left.
    check "background top" any_pixel "$shot" $((x + 2)) $((y + 2)) 1 1 "$(near 20 28 61 9)"
    check "background bottom" any_pixel "$shot" $((x + 2)) $((y + h - 2)) 1 1 "$(near 11 16 38 9)"
    # The header's title: bright "TRAV", then "ONE" in the gradient from cyan to violet.
    tx=$((x + 10 * w / 1000)); tw=$((190 * w / 1000)); th=$((52 * h / 660))
    check "bright title" any_pixel "$shot" $tx $y $tw $th "$(near 244 243 255 40)"
    check "title gradient, cyan" any_pixel "$shot" $tx $y $tw $th "b > 200 && g > 150 && r < 110"
    check "title gradient, violet" any_pixel "$shot" $tx $y $tw $th "r > 140 && b > 200 && g < 130"
    # The footer's help text across the middle of the bottom strip.
    fh=$((24 * h / 660))
    check "footer text" any_pixel "$shot" $((x + w / 4)) $((y + h - fh)) $((w / 2)) $fh "! $(near 11 16 38 40)"
done
[ "$failures" -eq 0 ] || { echo "$failures pixel checks failed"; exit 1; }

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

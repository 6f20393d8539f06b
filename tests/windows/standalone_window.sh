#!/usr/bin/env bash
# Starts the Windows standalone application under Wine (DISPLAY and WINEPREFIX set by the caller)
# without a settings file, waits for its window, takes a screenshot (kept in the artefacts folder)
# and checks that it is not blank, then asks it to close as Windows does (WM_CLOSE, through
# taskkill without /f) and checks that it ended by itself with exit status 0.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/xvfb.sh"

wine_bin="$1"
app="$2"
artefacts="$3"
mkdir -p "$artefacts"
log="$artefacts/standalone-windows.log"
shot="$artefacts/standalone-windows.png"
rm -f "$shot"

# A fresh start: the framework keeps the settings in %APPDATA%\Travone.settings.
find "$WINEPREFIX/drive_c/users" -name 'Travone.settings' -delete 2>/dev/null

(cd "$(dirname "$app")" && exec "$wine_bin" "$app" </dev/null) >"$log" 2>&1 &
pid=$!

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Travone$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the application ended before showing its window"
        cat "$log"
        exit 1
    fi
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "no window named Travone appeared"
    kill -KILL "$pid" 2>/dev/null
    exit 1
fi
sleep 3 # let it paint

ok=1
screenshot_not_blank "$shot" || ok=0

"$wine_bin" taskkill /im "$(basename "$app")" >"$artefacts/taskkill.log" 2>&1 </dev/null
ended=0
for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
done
if [ $ended -eq 0 ]; then
    echo "the application did not end after WM_CLOSE"
    cat "$artefacts/taskkill.log"
    kill -KILL "$pid" 2>/dev/null
    exit 1
fi
wait "$pid"
status=$?
echo "exit status $status"
cat "$log"
if [ $status -ne 0 ] || grep -qiE 'unhandled (exception|page fault)|backtrace' "$log"; then
    echo "the application crashed or failed (status $status)"
    exit 1
fi
[ $ok -eq 1 ]

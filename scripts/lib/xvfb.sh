# Sourced by the scripts that run a program in a real X window.

# start_xvfb FIRST LAST LOG [SCREEN]: starts Xvfb on the first free display in FIRST..LAST (screen
# size SCREEN, default 1280x900), waits until it answers, and exports DISPLAY; XVFB_PID holds its
# process id.
start_xvfb() {
    local first="$1" last="$2" log="$3" screen="${4:-1280x900}" display="" n
    for n in $(seq "$first" "$last"); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
    done
    [ -n "$display" ] || { echo "no free X display"; return 1; }
    Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    export DISPLAY="$display"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "Xvfb did not start on $display"
    return 1
}

stop_xvfb() {
    [ -n "${XVFB_PID:-}" ] || return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
}

# screenshot_not_blank PNG: takes a screenshot of the whole screen into PNG and fails when it
# holds hardly any colours (nothing was drawn).
screenshot_not_blank() {
    local shot="$1" colours spread
    import -window root "$shot"
    colours=$(convert "$shot" -format '%k' info:)
    spread=$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    echo "screenshot $shot: $colours colours, grey deviation $spread"
    [ "$colours" -gt 8 ] || { echo "the screenshot is blank"; return 1; }
}

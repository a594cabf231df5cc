#!/usr/bin/env bash
# Runs a program on a display of its own: a fresh Xvfb, stopped again when the program ends. Used by the
# end-to-end test, which shows the app's real windows.
#
# Xvfb picks a free display number itself (-displayfd) and writes it once it accepts connections, so test runs
# side by side never race for a number, and the program starts only when the display is ready. XVFB_START_TIMEOUT
# (seconds, default 60) bounds that wait.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
if ! read -r -t "${XVFB_START_TIMEOUT:-60}" display <"$work/display" || [ -z "$display" ]; then
    echo "run_under_xvfb: Xvfb did not report its display within ${XVFB_START_TIMEOUT:-60} s" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status

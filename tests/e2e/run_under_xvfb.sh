#!/usr/bin/env bash
# Runs a program on a display of its own: a fresh Xvfb on a free display number, stopped again when the program
# ends. Used by the end-to-end test, which shows the app's real windows.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"

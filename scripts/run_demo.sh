#!/usr/bin/env bash
# The main job of `make run`: starts Zembrak on the simulated camera with settings of its own, so a new user
# sees pictures arrive within seconds of pressing START.
#
#   scripts/run_demo.sh [BUILD_DIR]
#
# Every run gets a new folder of its own, BUILD_DIR/demo/run-YYYY-MM-DD-HHMM (with -2, -3, ... after it when a run of
# the same minute has it already), and says which; earlier runs' folders, their pictures included, stay as they
# are. The run's folder holds everything: the settings (XDG_CONFIG_HOME), the simulated camera's storage, the camera
# tool's handle tables (XDG_STATE_HOME) and the save folder with the pictures. The settings choose that save folder
# and the simulated camera and take a picture every 3 seconds; the user's own settings are never read or changed.
#
# Without a display, or under CI=true, it prepares the same folder, checks that the simulated camera answers,
# runs the app off screen for a few seconds to show it starts, and says what it would have done.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
bin="$build_dir/bin"
for program in zembrak shutter_agent; do
    if [ ! -x "$bin/$program" ]; then
        echo "run_demo: $bin/$program is missing; build first (make build)" >&2
        exit 1
    fi
done

runs="$(cd "$build_dir" && pwd)/demo"
mkdir -p "$runs"
# mkdir without -p claims the name: two runs started at once never share a folder.
base="$runs/run-$(date +%Y-%m-%d-%H%M)"
demo=$base
n=1
until mkdir "$demo" 2>/dev/null; do
    n=$((n + 1))
    demo="$base-$n"
    if [ "$n" -gt 1000 ]; then
        echo "run_demo: no free run folder beside $base" >&2
        exit 1
    fi
done
mkdir -p "$demo/config/Zembrak" "$demo/camera" "$demo/state" "$demo/pictures"
echo "This run's folder: $demo (the earlier runs stay in $runs)"

export SHUTTER_AGENT_SIMULATOR="$demo/camera"
export XDG_STATE_HOME="$demo/state"
export XDG_CONFIG_HOME="$demo/config"
# The status file (`zembrak status`) too, apart from a Zembrak of yours that may be running.
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

# The simulated camera: a small picture, quick to take, so the pictures follow each other fast; clouds drift over
# its sky, so the pictures and the live view move.
cat > "$demo/camera/config" <<'EOF'
width = 1200
height = 800
scene_motion = yes
EOF

# Ask the camera tool for the camera list, as the preferences window would, and keep the simulated camera's
# handle and name.
list=$(timeout 60 "$bin/shutter_agent" --camera-list) || {
    echo "run_demo: the camera tool could not list the cameras" >&2
    exit 1
}
entry=$(printf '%s' "$list" | grep -o '{"icao":[0-9]*,"ifil":"[^"]*"[^{]*"port":"disk:'"$demo/camera"'"' | head -n 1 || true)
handle=$(printf '%s' "$entry" | sed -n 's/^{"icao":\([0-9]*\),.*/\1/p')
name=$(printf '%s' "$entry" | sed -n 's/^{"icao":[0-9]*,"ifil":"\([^"]*\)".*/\1/p')
if [ -z "$handle" ] || [ -z "$name" ]; then
    echo "run_demo: the simulated camera is not in the camera list:" >&2
    echo "$list" >&2
    exit 1
fi
# The settings store keeps the handle's 32 bits as a signed number.
signed_handle=$(( handle >= 2147483648 ? handle - 4294967296 : handle ))

# Quoted INI values: QSettings reads them back as they are, whatever the path holds.
ini_text() {
    local v=${1//\\/\\\\}
    printf '"%s"' "${v//\"/\\\"}"
}
cat > "$demo/config/Zembrak/Zembrak.ini" <<EOF
[General]
objCamera=$signed_handle
camera%20name=$(ini_text "$name")
camera%20shown%20name=$(ini_text "$name")
save%20directory=$(ini_text "$demo/pictures")
picture%20interval=3
thumpct=10
first%20run%20-%202=1
EOF

headless=no
if [ "${CI:-}" = true ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
    headless=yes
fi

if [ "$headless" = yes ]; then
    echo "No display (or CI=true): not opening the window."
    echo "The demo folder is ready: $demo"
    echo "  camera:   $name (handle $handle), simulated in $demo/camera"
    echo "  pictures: $demo/pictures, one every 3 seconds once START is pressed"
    echo "Checking that Zembrak starts (off screen, 3 seconds)..."
    status=0
    QT_QPA_PLATFORM=offscreen timeout -s TERM 3 "$bin/zembrak" >"$demo/zembrak.log" 2>&1 || status=$?
    if [ "$status" -ne 124 ] && [ "$status" -ne 0 ]; then
        echo "run_demo: Zembrak ended with status $status:" >&2
        cat "$demo/zembrak.log" >&2
        exit 1
    fi
    echo "Zembrak started. On a desktop, 'make run' opens its window; press START to take pictures."
    exit 0
fi

echo "Zembrak on the simulated camera \"$name\"."
echo "Press START: a picture every 3 seconds, stored in $demo/pictures."
echo "Preferences (Ctrl+,) choose another camera, folder or interval; close the window to end."
exec "$bin/zembrak"

#!/usr/bin/env bash
# The simulated camera's live view through shutter_agent --live-view: frames a second, their size, and the CPU
# it costs (user + system, GNU time), beside a peer that does the floor of the same work: FFmpeg encoding as
# many JPEG frames of the same size from its own moving test picture (testsrc2), on one thread. Prints the
# frame rate with its goal (at least 15 a second at 960x640), the share of one core with its goal (under 0.2),
# and the ratio of CPU time per frame, ours over FFmpeg's.
#   bench/liveview/run.sh [BUILD_DIR [SECONDS]]
set -euo pipefail

build=${1:-build}
seconds=${2:-${LIVEVIEW_BENCH_SECONDS:-10}}
cmake --build "$build" --target shutter_agent zembrak_simcam >/dev/null
tool=$(cd "$build" && pwd)/bin/shutter_agent
[ -x "$tool" ] || { echo "shutter_agent not built in $build" >&2; exit 1; }
for program in /usr/bin/time ffmpeg python3; do
    command -v "$program" >/dev/null || { echo "missing $program (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-liveview-bench.XXXXXX")
trap 'exec 3>&-; rm -rf "$work"' EXIT
mkdir -p "$work/cam" "$work/home" "$work/state" "$work/tmp"
printf 'scene_motion = yes\nlive_view_width = 960\nlive_view_height = 640\n' >"$work/cam/config"
export HOME=$work/home XDG_STATE_HOME=$work/state TMPDIR=$work/tmp SHUTTER_AGENT_SIMULATOR=$work/cam
unset SHUTTER_AGENT_DEBUG

camera=$("$tool" --camera-list | grep -o '"icao":[0-9]*' | head -n 1 | cut -d: -f2)
[ -n "$camera" ] || { echo "the simulated camera did not show up" >&2; exit 1; }

# The input stays open (a FIFO held open for reading and writing never ends), so the time-out ends the stream.
mkfifo "$work/in"
exec 3<>"$work/in"
/usr/bin/time -f '%U %S %e' -o "$work/tool.time" "$tool" --live-view "$camera" --live-view-timeout "$seconds" \
    <&3 >"$work/frames"
read -r frames bytes width height < <(python3 - "$work/frames" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = count = 0
width = height = 0
while at + 4 <= len(data):
    size = struct.unpack(">I", data[at:at + 4])[0]
    frame = data[at + 4:at + 4 + size]
    at += 4 + size
    count += 1
    i = 2
    while not width and i + 9 < len(frame) and frame[i] == 0xFF:
        marker, length = frame[i + 1], frame[i + 2] << 8 | frame[i + 3]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = frame[i + 5] << 8 | frame[i + 6], frame[i + 7] << 8 | frame[i + 8]
        i += 2 + length
print(count, at // max(count, 1), width, height)
PY
)
[ "$frames" -gt 0 ] || { echo "no live view frames" >&2; exit 1; }

ffmpeg -v error -nostdin -threads 1 -f lavfi -i "testsrc2=size=${width}x${height}:rate=20" -frames:v "$frames" \
    -threads 1 -c:v mjpeg -q:v 5 -f null - 2>/dev/null
/usr/bin/time -f '%U %S %e' -o "$work/peer.time" ffmpeg -v error -nostdin -threads 1 -f lavfi \
    -i "testsrc2=size=${width}x${height}:rate=20" -frames:v "$frames" -threads 1 -c:v mjpeg -q:v 5 -f null -

read -r tu ts te <"$work/tool.time"
read -r pu ps _ <"$work/peer.time"
awk -v f="$frames" -v b="$bytes" -v w="$width" -v h="$height" -v tu="$tu" -v ts="$ts" -v te="$te" -v pu="$pu" \
    -v ps="$ps" 'BEGIN {
    fps = f / te; core = (tu + ts) / te
    ours = (tu + ts) * 1000 / f; peer = (pu + ps) * 1000 / f
    printf "live view: %d frames of %dx%d in %.1f s: %.1f frames/s (goal >= 15), %.0f KB a frame\n", f, w, h, te, fps, b / 1024
    printf "cpu: %.3f of a core (goal < 0.2), %.2f ms a frame; ffmpeg mjpeg encode of the same size: %.2f ms a frame\n", core, ours, peer
    ratio = 0
    if (peer > 0) ratio = ours / peer
    printf "ratio ours/ffmpeg cpu per frame: %.2f\n", ratio
}'

#!/usr/bin/env bash
# shutter_agent's take, download, thumbnail and delete of one 6000x4000 picture on the simulated camera, beside
# the floor of the same work done by plain tools: a copy of the same picture file plus the faster of
# vipsthumbnail and ImageMagick's convert for the 10 % thumbnail, both files then flushed to disk as the tool
# flushes them. The two take turns within each round. The tool's fixed pauses (1.1 s per take: 0.3 s in the
# command, 0.8 s in the camera layer) are counted separately from its work. Peak memory is GNU time's %M.
#   bench/camera_tool/run.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail

build=${1:-build}
rounds=${2:-${CAMERA_BENCH_ROUNDS:-7}}
tool=$build/bin/shutter_agent
[ -x "$tool" ] || { echo "shutter_agent not built in $build" >&2; exit 1; }
# ImageMagick's own binary: a wrapper earlier on PATH would be timed with it.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert || true)
for need in vipsthumbnail "$convert" /usr/bin/time; do
    command -v "$need" >/dev/null || { echo "missing $need (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-camera-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cam" "$work/home" "$work/state" "$work/tmp" "$work/out"
printf 'width = 6000\nheight = 4000\n' >"$work/cam/config"
export HOME=$work/home XDG_STATE_HOME=$work/state TMPDIR=$work/tmp SHUTTER_AGENT_SIMULATOR=$work/cam
unset SHUTTER_AGENT_DEBUG

pauses_ms=1100
out=$work/out
camera=$("$tool" --camera-list | grep -o '"icao":[0-9]*' | head -n 1 | cut -d: -f2)
[ -n "$camera" ] || { echo "the simulated camera did not show up" >&2; exit 1; }

take_args=(--take-picture "$camera" --download-image --file-name "$out/img.jpg" --thum-file-name "$out/thum.jpg"
    --thum-percent 0.1 --delete-image --force-delete)

# One take first: the simulated camera renders its picture once per size, and the floor needs the same file.
"$tool" "${take_args[@]}"
src=$work/source.jpg
cp "$out/img.jpg" "$src"
bytes=$(stat -c %s "$src")
tw=600 th=400

thumb_vips() { vipsthumbnail "$src" --size "${tw}x${th}" -o "$out/floor-thumb.jpg[Q=90]"; }
thumb_magick() { "$convert" "$src" -resize 10% -quality 90 "$out/floor-thumb.jpg"; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms_since() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }'; }

# The faster thumbnailer here, by the median of five runs each.
for name in vips magick; do
    : >"$work/$name.ms"
    for _ in 1 2 3 4 5; do
        start=$EPOCHREALTIME
        "thumb_$name"
        ms_since "$start" >>"$work/$name.ms"
    done
done
vips_ms=$(median <"$work/vips.ms")
magick_ms=$(median <"$work/magick.ms")
if awk -v a="$vips_ms" -v b="$magick_ms" 'BEGIN { exit !(a <= b) }'; then
    thumbnailer=vips label="vipsthumbnail"
else
    thumbnailer=magick label="convert -resize 10%"
fi

floor() {
    cp "$src" "$out/floor.jpg"
    "thumb_$thumbnailer"
    sync "$out/floor.jpg" "$out/floor-thumb.jpg" "$out"
}

: >"$work/tool.ms"; : >"$work/tool.kb"; : >"$work/floor.ms"; : >"$work/floor.kb"
# The floor runs as one child process, as the tool does, so that GNU time measures it alike.
export -f floor "thumb_$thumbnailer"
export src out tw th convert thumbnailer
for ((round = 0; round < rounds; round++)); do
    for ((i = 0; i < 2; i++)); do
        if [ $(((round + i) % 2)) -eq 0 ]; then
            start=$EPOCHREALTIME
            /usr/bin/time -f %M -o "$work/mem" "$tool" "${take_args[@]}"
            ms_since "$start" >>"$work/tool.ms"
            cat "$work/mem" >>"$work/tool.kb"
        else
            start=$EPOCHREALTIME
            /usr/bin/time -f %M -o "$work/mem" bash -c floor
            ms_since "$start" >>"$work/floor.ms"
            cat "$work/mem" >>"$work/floor.kb"
        fi
    done
done

tool_ms=$(median <"$work/tool.ms")
floor_ms=$(median <"$work/floor.ms")
tool_kb=$(sort -n "$work/tool.kb" | tail -n 1)
floor_kb=$(sort -n "$work/floor.kb" | tail -n 1)
echo "Camera tool benchmark: $rounds rounds, simulated camera, 6000x4000 JPEG of $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB -> ${tw}x${th} thumbnail"
echo "  thumbnailers here: vipsthumbnail $vips_ms ms, convert -resize 10% $magick_ms ms; the floor uses $label"
awk -v t="$tool_ms" -v f="$floor_ms" -v p="$pauses_ms" -v l="$label" 'BEGIN {
    printf "  shutter_agent take+download+thumbnail+delete: %.1f ms median, of which fixed pauses %.0f ms, work %.1f ms\n", t, p, t - p
    printf "  floor (cp + %s + sync): %.1f ms median\n", l, f
    printf "  ratio, work without the fixed pauses: %.2f   with them: %.2f\n", (t - p) / f, t / f
}'
awk -v k="$tool_kb" -v fk="$floor_kb" -v b="$bytes" 'BEGIN {
    goal = (2 * b + 64 * 1048576) / 1048576
    printf "  peak memory: shutter_agent %.1f MB (goal below %.1f MB: twice the picture plus 64 MB) %s; floor %.1f MB\n",
        k / 1024, goal, (k * 1024 < 2 * b + 64 * 1048576) ? "met" : "NOT MET", fk / 1024
}'

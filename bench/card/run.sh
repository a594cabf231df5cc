#!/usr/bin/env bash
# shutter_agent on a large memory card: --camera-list, and the take + download + delete the app runs for each
# picture, on the simulated camera with 1,000, 10,000 and 100,000 pictures on its card, and how each grows with
# the card. The pictures are one JPEG the simulated camera took, hard-linked into folders of 9,999 (the most a
# camera puts into one folder); the takes go into the last folder, as a camera's do. Beside the list, its peer on
# the same card through the same libgphoto2 and the same camera driver: gphoto2's own `--list-files` (every file
# with its information). The take has no peer: gphoto2's --capture-image-and-download captures into the camera's
# RAM, not onto the card, and then waits 3 s for further camera events, which would hide the work measured here.
# The picture table is measured too: its size, and how often a take rewrote it whole.
#   bench/card/run.sh [BUILD_DIR [ROUNDS]]
# CARD_BENCH_SIZES (default "1000 10000 100000") and CARD_BENCH_FOLDER (pictures per folder, default 9999) choose
# other cards.
set -euo pipefail

build=${1:-build}
rounds=${2:-${CARD_BENCH_ROUNDS:-5}}
sizes=${CARD_BENCH_SIZES:-1000 10000 100000}
per_folder=${CARD_BENCH_FOLDER:-9999}
cmake --build "$build" --target shutter_agent zembrak_simcam >/dev/null
tool=$(cd "$build" && pwd)/bin/shutter_agent
camlibs=$(cd "$build" && pwd)/camlibs
[ -x "$tool" ] || { echo "shutter_agent not built in $build" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing python3 (scripts/setup.sh bench installs it)" >&2; exit 1; }
peer=$(command -v gphoto2 || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-card-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset SHUTTER_AGENT_DEBUG SHUTTER_AGENT_CAMERA_STATUS SHUTTER_AGENT_NETWORK_CAMERAS

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Runs a command with its output to $1, and prints its time in milliseconds.
timed() {
    local out=$1
    shift
    local start=$EPOCHREALTIME
    "$@" >"$out" 2>>"$work/stderr"
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f\n", (e - s) * 1000 }'
}
inode() { stat -c %i "$1" 2>/dev/null || echo none; }

# One picture as the simulated camera takes it.
mkdir -p "$work/first/cam" "$work/first/state" "$work/first/out"
printf 'capture_delay_ms = 0\n' >"$work/first/cam/config"
first_env=(env HOME="$work/first" XDG_STATE_HOME="$work/first/state" TMPDIR="$work/first"
    SHUTTER_AGENT_SIMULATOR="$work/first/cam")
# The camera's handle: the list begins with it.
camera_of() { sed -n 's/^\[{"icao":\([0-9]*\).*/\1/p' "$1"; }
"${first_env[@]}" "$tool" --camera-list >"$work/first/list.json"
camera=$(camera_of "$work/first/list.json")
[ -n "$camera" ] || { echo "the simulated camera did not show up" >&2; exit 1; }
"${first_env[@]}" "$tool" --take-picture "$camera" --download-image --file-name "$work/first/out/img.jpg" \
    --thum-file-name "$work/first/out/thum.jpg" --delete-image
picture=$work/first/out/img.jpg

results=$work/results
: >"$results"
for size in $sizes; do
    dir=$work/card-$size
    mkdir -p "$dir/cam" "$dir/state" "$dir/home" "$dir/tmp" "$dir/out"
    printf 'capture_delay_ms = 0\n' >"$dir/cam/config"
    # A link count per file stays far below a file system's limit (65,000 on ext4): a new copy of the picture for
    # each folder and every 10,000 links.
    python3 - "$dir/cam" "$size" "$per_folder" "$picture" <<'EOF'
import os, shutil, sys
card, count, per_folder, picture = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
done, folder, source = 0, 100, f"{card}/.picture"
while done < count:
    sub = f"{card}/DCIM/{folder}ZMBRK"
    os.makedirs(sub)
    for number in range(1, min(per_folder, count - done) + 1):
        if number % 10000 == 1:
            if os.path.exists(source):
                os.unlink(source)
            shutil.copyfile(picture, source)
        os.link(source, f"{sub}/IMG_{number:04d}.JPG")
        done += 1
    folder += 1
os.unlink(source)
EOF
    export HOME=$dir/home XDG_STATE_HOME=$dir/state TMPDIR=$dir/tmp SHUTTER_AGENT_SIMULATOR=$dir/cam
    table=$dir/state/zembrak/shutter_agent/camera-1
    list_first=$(timed "$dir/list.json" "$tool" --camera-list)
    listed=$(grep -o '"ifil":"IMG_' "$dir/list.json" | wc -l)
    list_bytes=$(stat -c %s "$dir/list.json")
    camera=$(camera_of "$dir/list.json")
    : >"$dir/list.ms"; : >"$dir/take.ms"; : >"$dir/peer-list.ms"
    rewrites=0
    for ((round = 0; round < rounds; round++)); do
        timed /dev/null "$tool" --camera-list >>"$dir/list.ms"
        before=$(inode "$table/pictures.json")
        timed /dev/null "$tool" --take-picture "$camera" --download-image --file-name "$dir/out/img.jpg" \
            --thum-file-name "$dir/out/thum.jpg" --delete-image >>"$dir/take.ms"
        [ "$(inode "$table/pictures.json")" = "$before" ] || rewrites=$((rewrites + 1))
        if [ -n "$peer" ]; then
            (cd "$dir/out" && timed /dev/null env CAMLIBS="$camlibs" "$peer" --camera "Zembrak Simulated Camera" \
                --port "disk:$dir/cam" --list-files) >>"$dir/peer-list.ms"
        fi
    done
    snapshot=$(stat -c %s "$table/pictures.json" 2>/dev/null || echo 0)
    journal=$(stat -c %s "$table/pictures.journal" 2>/dev/null || echo 0)
    peer_list=$([ -n "$peer" ] && median <"$dir/peer-list.ms" || echo -)
    echo "$size $list_first $(median <"$dir/list.ms") $listed $list_bytes $(median <"$dir/take.ms")" \
        "$snapshot $journal $rewrites $peer_list" >>"$results"
    rm -rf "$dir"
done
if [ -s "$work/stderr" ]; then
    echo "shutter_agent or gphoto2 wrote to stderr:" >&2
    head -n 5 "$work/stderr" >&2
fi

megabytes=$(awk -v b="$(stat -c %s "$picture")" 'BEGIN { printf "%.2f", b / 1048576 }')
echo "Card benchmark: simulated camera (capture_delay_ms 0), a $megabytes MB JPEG in folders of $per_folder;" \
    "times in ms, median of $rounds rounds"
[ -n "$peer" ] || echo "  (no peer: gphoto2 is not installed; scripts/setup.sh bench installs it)"
awk -v rounds="$rounds" '
BEGIN {
    printf "  %9s %11s %9s %8s %8s %12s %21s %9s %13s\n", "pictures", "list first", "list", "listed", "list MB",
        "take+dl+del", "table MB snap+jrnl", "rewrites", "gphoto2 list"
}
{
    n[NR] = $1; list[NR] = $3; take[NR] = $6; plist[NR] = $10
    printf "  %9d %11.1f %9.1f %8d %8.2f %12.1f %12.2f + %6.3f %6d/%-2d %13s\n", $1, $2, $3, $4, $5 / 1048576,
        $6, $7 / 1048576, $8 / 1048576, $9, rounds, $10
    if (NR == 1 || $1 > largest) { largest = $1; largest_list = $3 }
}
END {
    for (i = 2; i <= NR; i++) {
        line = sprintf("  growth %d -> %d pictures: list x%.1f, take+dl+del x%.1f", n[i - 1], n[i],
            list[i] / list[i - 1], take[i] / take[i - 1])
        if (plist[i] != "-")
            line = line sprintf("; gphoto2 --list-files x%.1f", plist[i] / plist[i - 1])
        print line
    }
    printf "  --camera-list at %d pictures: %.0f ms (goal under 2000 ms at 100000) %s\n", largest, largest_list,
        (largest < 100000 ? "not measured" : (largest_list < 2000 ? "met" : "NOT MET"))
}' "$results"

#!/usr/bin/env bash
# The picture scaler beside its peers on photo-like camera-size JPEGs (quality 92, 4:2:0): ScaleImageToJpg at
# factor 0.1 (a fresh process per thumbnail, as the camera tool runs it), ImageMagick's convert with and without
# its JPEG shrink hint, vipsthumbnail, and djpeg -scale 1/4 to /dev/null as the floor: the decode that no
# thumbnailer can avoid. The tools take turns within each round, one thread and then all cores; the tables show
# median wall times, their ratio to ScaleImageToJpg, peak memory (GNU time's %M) and the luma PSNR of each
# thumbnail against a reference (full decode, double-precision Lanczos3). Sizes: 12, 24, 45 and 100 MP, or those
# SCALER_BENCH_SIZES lists ("4000x3000 6000x4000"). The goals: ScaleImageToJpg within 1.15 times the floor's time,
# and below 40 MB peak memory (the largest of its runs), at every size; a summary at the end says which are met.
#   bench/scaler/run.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail

cd "$(dirname "$0")/../.."

build=${1:-build}
rounds=${2:-${SCALER_BENCH_ROUNDS:-11}}
cmake --build "$build" --target scaler_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/scaler/scaler_bench
for need in convert vipsthumbnail djpeg /usr/bin/time; do
    command -v "$need" >/dev/null || { echo "missing $need (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-scaler-bench.XXXXXX")
# Thumbnails go to memory, so that the flush to disk that ScaleImageToJpg does (and its peers do not) is not
# what gets timed.
out=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out=$(mktemp -d /dev/shm/zembrak-scaler-bench.XXXXXX)
fi
trap 'rm -rf "$work" "$out"' EXIT

# SCALER_BENCH_TOOLS picks some of them ("ours floor" for the goals alone); ours and the floor always run.
names=(ours floor)
for name in ${SCALER_BENCH_TOOLS:-magick magick_hint vips}; do
    case $name in magick | magick_hint | vips) names+=("$name") ;; esac
done
declare -A label=(
    [ours]="ScaleImageToJpg"
    [floor]="djpeg -scale 1/4 (floor)"
    [magick]="convert -resize 10%"
    [magick_hint]="convert -define jpeg:size="
    [vips]="vipsthumbnail"
)

# run_tool NAME SOURCE WIDTH HEIGHT: one run, with GNU time's peak memory (KB) and user and system CPU seconds
# written to $work/mem.
run_tool() {
    local src=$2 tw=$3 th=$4
    case $1 in
        ours) /usr/bin/time -f "%M %U %S" -o "$work/mem" "$tool" scale "$src" "$out/ours.jpg" 0.1 ;;
        floor) /usr/bin/time -f "%M %U %S" -o "$work/mem" djpeg -scale 1/4 "$src" >/dev/null ;;
        magick) /usr/bin/time -f "%M %U %S" -o "$work/mem" convert "$src" -resize 10% -quality 90 "$out/magick.jpg" ;;
        magick_hint) /usr/bin/time -f "%M %U %S" -o "$work/mem" convert -define "jpeg:size=$((2 * tw))x$((2 * th))" \
            "$src" -resize "${tw}x${th}" -quality 90 "$out/magick_hint.jpg" ;;
        vips) /usr/bin/time -f "%M %U %S" -o "$work/mem" vipsthumbnail "$src" --size "${tw}x${th}" \
            -o "$out/vips.jpg[Q=90]" ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure SOURCE WIDTH HEIGHT THREADS_LABEL: $rounds rounds after one warm-up, the tools in turn, the starting
# tool moving on each round.
measure() {
    local src=$1 tw=$2 th=$3 mode=$4 round i n name start end
    for name in "${names[@]}"; do : >"$work/$name.ms"; : >"$work/$name.kb"; : >"$work/$name.cpu"; done
    n=${#names[@]}
    for ((round = 0; round <= rounds; round++)); do
        for ((i = 0; i < n; i++)); do
            name=${names[$(((round + i) % n))]}
            start=$EPOCHREALTIME
            run_tool "$name" "$src" "$tw" "$th"
            end=$EPOCHREALTIME
            if [ "$round" -gt 0 ]; then
                awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }' >>"$work/$name.ms"
                read -r kb user sys <"$work/mem"
                echo "$kb" >>"$work/$name.kb"
                awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f\n", (u + s) * 1000 }' >>"$work/$name.cpu"
            fi
        done
    done
    local ours_ms ms kb ratio
    ours_ms=$(median <"$work/ours.ms")
    echo "  $mode:"
    printf "    %-28s %10s %16s %10s\n" "tool" "median ms" "x ScaleImageToJpg" "peak MB"
    for name in "${names[@]}"; do
        ms=$(median <"$work/$name.ms")
        kb=$(median <"$work/$name.kb")
        ratio=$(awk -v a="$ms" -v b="$ours_ms" 'BEGIN { printf "%.2f", a / b }')
        printf "    %-28s %10.1f %16s %10.1f\n" "${label[$name]}" "$ms" "$ratio" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
    done
    local floor_ms vips_ms=0 hint_ms=0 peak_kb ours_cpu floor_cpu
    floor_ms=$(median <"$work/floor.ms")
    ours_cpu=$(median <"$work/ours.cpu")
    floor_cpu=$(median <"$work/floor.cpu")
    [ -s "$work/vips.ms" ] && vips_ms=$(median <"$work/vips.ms")
    [ -s "$work/magick_hint.ms" ] && hint_ms=$(median <"$work/magick_hint.ms")
    peak_kb=$(sort -n "$work/ours.kb" | tail -n 1)
    awk -v o="$ours_ms" -v f="$floor_ms" -v v="$vips_ms" -v h="$hint_ms" -v k="$peak_kb" -v oc="$ours_cpu" -v fc="$floor_cpu" 'BEGIN {
        printf "    CPU time (user + system, less moved by other load on the machine): ScaleImageToJpg %.1f ms, djpeg %.1f ms: %s\n", oc, fc, (fc > 0 ? sprintf("%.2f", oc / fc) : "-")
        printf "    ScaleImageToJpg %.1f ms vs djpeg -scale 1/4 %.1f ms: %.2f (goal at most %.2f) %s\n", o, f, o / f, '"$time_goal"', (o / f <= '"$time_goal"') ? "met" : "NOT MET"
        printf "    ScaleImageToJpg peak memory %.1f MB (goal below %d MB) %s\n", k / 1024, '"$memory_goal_mb"', (k < '"$memory_goal_mb"' * 1024) ? "met" : "NOT MET"
        if (v > 0 && h > 0)
            printf "    ScaleImageToJpg %.1f ms vs vipsthumbnail %.1f ms: %.2f; vs convert with hint %.1f ms: %.2f\n", o, v, o / v, h, o / h
    }'
    printf "%s %s %s %s %s %s %s\n" "$size" "$mode_key" "$ours_ms" "$floor_ms" "$peak_kb" "$ours_cpu" "$floor_cpu" >>"$work/summary"
}

time_goal=1.15
memory_goal_mb=40

echo "Picture scaler benchmark: $rounds rounds per table, thumbnails written to $out"
: >"$work/summary"
for size in ${SCALER_BENCH_SIZES:-4000x3000 6000x4000 8256x5504 11648x8736}; do
    w=${size%x*}
    h=${size#*x}
    src=$work/photo-$size.jpg
    "$tool" generate "$w" "$h" "$src"
    tw=$(awk -v v="$w" 'BEGIN { printf "%d", v * 0.1 + 0.5 }')
    th=$(awk -v v="$h" 'BEGIN { printf "%d", v * 0.1 + 0.5 }')
    bytes=$(stat -c %s "$src")
    echo
    echo "$((w * h / 1000000)) MP photo-like JPEG ${w}x${h}, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB -> ${tw}x${th}"
    mode_key=one-thread
    MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1 measure "$src" "$tw" "$th" "one thread"
    mode_key=all-cores
    measure "$src" "$tw" "$th" "all $(nproc) cores (ScaleImageToJpg and djpeg use one)"

    echo "  luma PSNR against the reference, dB (the reference itself after a quality-90 encode scores the last column):"
    printf "    %-28s %10s %10s %12s %10s\n" "tool" "size" "PSNR" "reference" "difference"
    for name in "${names[@]}"; do
        [ "$name" = floor ] && continue
        read -r dims psnr refpsnr < <("$tool" psnr "$src" "$out/$name.jpg")
        printf "    %-28s %10s %10.2f %12.2f %+10.2f\n" "${label[$name]}" "$dims" "$psnr" "$refpsnr" \
            "$(awk -v a="$psnr" -v b="$refpsnr" 'BEGIN { print a - b }')"
    done
done

echo
echo "Summary: ScaleImageToJpg at 10 % against djpeg -scale 1/4 (goal at most $time_goal) and its peak memory (goal below $memory_goal_mb MB)"
printf "  %-12s %-10s %10s %10s %8s %10s %10s  %s\n" "size" "mode" "ours ms" "djpeg ms" "ratio" "CPU ratio" "peak MB" "goals"
awk -v tg="$time_goal" -v mg="$memory_goal_mb" '{
    ratio = $3 / $4
    met = (ratio <= tg && $5 < mg * 1024) ? "met" : "NOT MET"
    if (met != "met") failed = 1
    printf "  %-12s %-10s %10.1f %10.1f %8.2f %10s %10.1f  %s\n", $1, $2, $3, $4, ratio, ($7 > 0 ? sprintf("%.2f", $6 / $7) : "-"), $5 / 1024, met
} END { if (failed) print "  some goals are NOT MET" ; else print "  all goals met" }' "$work/summary"

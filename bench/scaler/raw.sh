#!/usr/bin/env bash
# A RAW picture's thumbnail beside a JPEG's: the camera tool makes the thumbnail of a RAW picture alone from the
# preview embedded in the RAW file (read through LibRaw, never a demosaic) with the same scaler. Here a photo-like
# 24 MP JPEG (quality 92, 4:2:0) and the simulated camera's DNG of the same picture (16-bit CFA data, 48 MB, its
# preview full size at quality 92), each thumbnailed at factor 0.1 in a fresh process, taking turns; the table shows
# the median wall times and their ratio. The goal: the RAW file's thumbnail within 1.2 times the JPEG's.
#   bench/scaler/raw.sh [BUILD_DIR [ROUNDS]]      RAW_BENCH_SIZE ("6000x4000")
set -euo pipefail

cd "$(dirname "$0")/../.."

build=${1:-build}
rounds=${2:-${RAW_BENCH_ROUNDS:-11}}
size=${RAW_BENCH_SIZE:-6000x4000}
cmake --build "$build" --target scaler_bench >/dev/null
tool=$(cd "$build" && pwd)/bench/scaler/scaler_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-raw-bench.XXXXXX")
out=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out=$(mktemp -d /dev/shm/zembrak-raw-bench.XXXXXX)
fi
trap 'rm -rf "$work" "$out"' EXIT

"$tool" generate "${size%x*}" "${size#*x}" "$work/photo.jpg"
"$tool" dng "$work/photo.jpg" "$work/photo.dng"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/jpeg.ms"
: >"$work/raw.ms"
for ((round = 0; round <= rounds; round++)); do
    for kind in jpeg raw; do
        [ $((round % 2)) -eq 1 ] && kind=$([ "$kind" = jpeg ] && echo raw || echo jpeg)
        start=$EPOCHREALTIME
        if [ "$kind" = jpeg ]; then
            "$tool" scale "$work/photo.jpg" "$out/jpeg.jpg" 0.1
        else
            "$tool" raw-scale "$work/photo.dng" "$out/raw.jpg" 0.1
        fi
        end=$EPOCHREALTIME
        [ "$round" -gt 0 ] && awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }' >>"$work/$kind.ms"
    done
done
jpeg_ms=$(median <"$work/jpeg.ms")
raw_ms=$(median <"$work/raw.ms")
echo "RAW thumbnail benchmark, $size, $rounds rounds: JPEG $(du -m "$work/photo.jpg" | cut -f1) MB, DNG $(du -m "$work/photo.dng" | cut -f1) MB"
awk -v j="$jpeg_ms" -v r="$raw_ms" 'BEGIN {
    printf "  %-40s %10.1f ms\n", "thumbnail of the JPEG (ScaleImageToJpg)", j
    printf "  %-40s %10.1f ms\n", "thumbnail of the DNG (its preview)", r
    printf "  ratio %.2f (goal at most 1.20) %s\n", r / j, (r / j <= 1.2) ? "met" : "NOT MET"
}'

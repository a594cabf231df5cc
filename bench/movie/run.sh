#!/usr/bin/env bash
# movie_maker beside the ffmpeg command line on the same 300 photo-like 24 MP JPEGs (6000x4000, 4:2:2, quality
# 92, made once by movie_bench and kept in the build folder): a 1920-wide H.264 MP4 at 30 frames a second,
# libx264 at the same preset (medium, the default of both) and quality (crf 23). hyperfine times the two in one
# run, GNU time gives each run's peak memory; the ratios are movie_maker's over ffmpeg's.
#   bench/movie/run.sh [BUILD_DIR [RUNS]]
set -euo pipefail

cd "$(dirname "$0")/../.."

build=${1:-build}
runs=${2:-${MOVIE_BENCH_RUNS:-3}}
count=300
size=6000x4000
for need in ffmpeg hyperfine /usr/bin/time; do
    command -v "$need" >/dev/null || { echo "missing $need (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
cmake --build "$build" --target movie_bench movie_maker >/dev/null
build=$(cd "$build" && pwd)
tool=$build/bin/movie_maker

pictures=$build/bench/movie/pictures-$count-$size
if [ ! -f "$pictures/complete" ]; then
    echo "making $count pictures of $size in $pictures (once)..."
    rm -rf "$pictures"
    mkdir -p "$pictures"
    "$build/bench/movie/movie_bench" generate "$count" "${size%x*}" "${size#*x}" "$pictures"
    touch "$pictures/complete"
fi
# Both read the pictures from memory.
cat "$pictures"/*.jpg >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-movie-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg_cmd="cd '$pictures' && /usr/bin/time -f %M -a -o '$work/ffmpeg.kb' ffmpeg -nostdin -loglevel error -y \
-framerate 30 -pattern_type glob -i '*.jpg' -c:v libx264 -pix_fmt yuv420p -vf scale=1920:-2 -preset medium \
'$work/ffmpeg.mp4'"
ours_cmd="/usr/bin/time -f %M -a -o '$work/ours.kb' '$tool' --folder '$pictures' --pattern '*.jpg' --fps 30 \
--size 1920 --preset medium --output '$work/ours.mp4' --overwrite >/dev/null"

echo "Movie benchmark: $count pictures of $size -> 1920 wide, H.264 preset medium, $runs runs each, $(nproc) cores"
hyperfine --runs "$runs" --export-csv "$work/times.csv" -n ffmpeg "$ffmpeg_cmd" -n movie_maker "$ours_cmd"

for name in ffmpeg ours; do
    frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=width,height,nb_read_packets \
        -of csv=p=0 "$work/$name.mp4")
    echo "  $name: ${frames//,/ } (width height frames), $(stat -c %s "$work/$name.mp4") bytes"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
ffmpeg_s=$(awk -F, '$1 == "ffmpeg" { print $2 }' "$work/times.csv")
ours_s=$(awk -F, '$1 == "movie_maker" { print $2 }' "$work/times.csv")
ffmpeg_kb=$(median <"$work/ffmpeg.kb")
ours_kb=$(median <"$work/ours.kb")
awk -v o="$ours_s" -v f="$ffmpeg_s" -v om="$ours_kb" -v fm="$ffmpeg_kb" 'BEGIN {
    printf "  time: movie_maker %.2f s, ffmpeg %.2f s: ratio %.2f (goal at most 1.1)\n", o, f, o / f
    printf "  peak memory: movie_maker %.0f MB, ffmpeg %.0f MB: ratio %.2f (goal at most 1.2)\n", om / 1024, fm / 1024, om / fm
}'

#!/usr/bin/env bash
# The fleet at 200 rigs on the local S3 gateway, in one run (bench/fleet/FleetBench.cpp does the work):
#   1. the rigs' uploads: 200 simulated rigs, each a picture and its thumbnail every 10 s, for BENCH_SECONDS, the
#      rounds without and with status objects in turn (with them, a sixth of the rigs send their status object and
#      newest thumbnail in the gap after the picture: each rig once a minute), so that both kinds of round see the
#      same load on the machine; the pictures' mean upload time in the rounds with status objects beside the one
#      in the rounds without (goal: within 5 %);
#   2. the Fleet window's full refresh (the rigs found, 200 status objects, 200 thumbnails) 30 times with six
#      runs of the upload tool at once, the objects a share of the keys each (goal: median under 2 s), beside 3
#      refreshes one run at a time, and the process's resident memory after the first refresh and after the 30th
#      (goal: flat, at most 2 MB more).
#
#   bench/fleet/run.sh [BUILD_DIR]      (default: build)
#
# Settings: BENCH_RIGS (default 200), BENCH_SECONDS (the drive, default 120), BENCH_PICTURE_KB (default 300),
# BENCH_REFRESHES (default 30). A gateway of its own is started and stopped; set
# S3GW_ENV_FILE to the env file of one that already runs to use that instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
bench=$build_dir/bench/fleet/fleet_bench
tool=$build_dir/bin/bucket_courier
rigs=${BENCH_RIGS:-200}
seconds=${BENCH_SECONDS:-120}
picture_kb=${BENCH_PICTURE_KB:-300}
refreshes=${BENCH_REFRESHES:-30}
for p in "$bench" "$tool"; do
    [ -x "$p" ] || { echo "bench/fleet: $p is not built" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_work_with_gateway fleet
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a
export BUCKET_COURIER_ENDPOINT=$S3GW_ENDPOINT BUCKET_COURIER_SECRET_KEY=$S3GW_SECRET_KEY

where=$S3GW_BUCKET_APP/fleet-bench-$$
head -c $((picture_kb << 10)) /dev/urandom >"$work/picture.jpg"
head -c $((30 << 10)) /dev/urandom >"$work/thumbnail.jpg"

verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "MISSED" }'; }

echo "fleet_bench on $S3GW_ENDPOINT: $rigs rigs, a picture ($picture_kb KB) and a thumbnail (30 KB) every 10 s each"
"$bench" drive "$tool" "$where" "$rigs" "$seconds" "$work/picture.jpg" "$work/thumbnail.jpg" | tee "$work/drive"
read -r _ off on off_median on_median <<<"$(grep '^drive-result' "$work/drive")"
ratio=$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')
median_ratio=$(awk -v a="$on_median" -v b="$off_median" 'BEGIN { printf "%.3f", a / b }')

echo
"$bench" refresh "$tool" "$where" 3 1 | tee "$work/refresh-1"
"$bench" refresh "$tool" "$where" "$refreshes" 6 | tee "$work/refresh-6"
read -r _ _ one _ _ <<<"$(grep '^refresh-result' "$work/refresh-1")"
read -r _ _ six first_kb last_kb <<<"$(grep '^refresh-result' "$work/refresh-6")"

echo
echo "picture uploads in the rounds with status objects / without: mean time $ratio (goal <= 1.05:" \
    "$(verdict "$ratio" 1.05)), median time $median_ratio"
echo "full refresh, median of $refreshes, 6 at once: $six s (goal < 2 s: $(verdict "$six" 1.999));" \
    "one at a time: $one s; ratio $(awk -v a="$six" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
growth=$(awk -v a="$first_kb" -v b="$last_kb" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
echo "resident memory after the first refresh $((first_kb / 1024)) MB, after the $refreshes-th $((last_kb / 1024)) MB:" \
    "$growth MB (goal at most 2 MB more: $(verdict "$growth" 2))"

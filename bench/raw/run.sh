#!/usr/bin/env bash
# The RAW paths beside the JPEG paths they stand in for, on one photo-like 24 MP picture saved as a JPEG and as the
# simulated camera's DNG: the 10 % thumbnail from the JPEG and from the DNG's embedded preview, and movie_maker's
# decode of one 1920-wide frame from the JPEG, from the DNG's preview and from the DNG developed by LibRaw. Pinned
# to one core (BENCH_CPUS, default 1); the ratios are each RAW path's time over its JPEG path's.
#   bench/raw/run.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail

cd "$(dirname "$0")/../.."

build=${1:-build}
rounds=${2:-${RAW_BENCH_ROUNDS:-7}}
cmake --build "$build" --target raw_bench >/dev/null
taskset -c "${BENCH_CPUS:-1}" "$build/bench/raw/raw_bench" "$rounds"

#!/usr/bin/env bash
# The tool process runner beside QProcess in one run: cost per tool run and throughput on 1 GiB of output.
#   bench/runner/run.sh [BUILD_DIR [SMALL_RUNS [BIG_RUNS]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-build}
cmake --build "$build_dir" --target bench_runner >/dev/null
"$build_dir/bench/runner/bench_runner" "${2:-400}" "${3:-3}"

#!/usr/bin/env bash
# The app against the same steps done by hand with its two tools, on the simulated camera and the local S3
# gateway, in one run; then the app's idle CPU use and one scan of an upload folder holding 10,000 files.
#   bench/app/run.sh [BUILD_DIR]      (default: build)
# Settings: BENCH_PICTURES (pictures each way, default 7), BENCH_IDLE_SECONDS (default 60), BENCH_SCAN_FILES
# (default 10000). A gateway of its own is started and stopped; set S3GW_ENV_FILE to the env file of one that
# already runs to use that instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
cmake --build "$build_dir" --target bench_app >/dev/null

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_work_with_gateway app

QT_QPA_PLATFORM=offscreen "$build_dir/bench/app/bench_app" "$env_file" "$work/run" \
    "${BENCH_PICTURES:-7}" "${BENCH_IDLE_SECONDS:-60}" "${BENCH_SCAN_FILES:-10000}"

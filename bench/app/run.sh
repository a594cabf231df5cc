#!/usr/bin/env bash
# The app against the same steps done by hand with its two tools, on the simulated camera and the local S3
# gateway, in one run; then the app's idle CPU use and one scan of an upload folder holding 10,000 files.
#   bench/app/run.sh [BUILD_DIR]      (default: build)
# Settings: BENCH_PICTURES (pictures each way, default 7), BENCH_IDLE_SECONDS (default 60), BENCH_SCAN_FILES
# (default 10000).
# Then the same at 24 MP (the simulated camera's 6000 x 4000, what cameras make), pinned to two cores
# (BENCH_CPUS, default 0,1: taskset -c 0,1), followed by a capture at a 1 s interval with uploading on for BENCH_CAPTURE_SECONDS (default
# 300; 0 leaves the 24 MP run out): missed ticks, tick to upload done beside the hand's, the window's longest
# blocked time. BENCH_PICTURES_24MP (default 5) pictures each way alone; the capture's hand median is that of
# BENCH_HAND_SECONDS (default 60) pictures by hand, one a second, half before the capture and half after. BENCH_TRACE=1 adds what
# held the window's thread up and the takes that were not a second apart (BenchApp.cpp). BENCH_IMAGE_FORMAT
# (raw or raw+jpeg) sets the 24 MP camera's image format: a DNG of some 50 MB a press besides or instead of the
# JPEG; the hand still takes the JPEG alone. A gateway of its own is started and stopped (on the cores BENCH_GATEWAY_CPUS names, when set: away from the app's and from other work,
# the gateway's own times vary least); set S3GW_ENV_FILE to the env file of one that already runs to use that
# instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
cmake --build "$build_dir" --target bench_app >/dev/null

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_work_with_gateway app

QT_QPA_PLATFORM=offscreen "$build_dir/bench/app/bench_app" "$env_file" "$work/run" \
    "${BENCH_PICTURES:-7}" "${BENCH_IDLE_SECONDS:-60}" "${BENCH_SCAN_FILES:-10000}"

capture_seconds=${BENCH_CAPTURE_SECONDS:-300}
if [ "$capture_seconds" != 0 ]; then
    echo
    cpus=${BENCH_CPUS:-0,1}
    echo "24 MP pictures (6000 x 4000), on cores $cpus:"
    mkdir -p "$work/run24/camera"
    printf 'width = 6000\nheight = 4000\n%s\n' "${BENCH_IMAGE_FORMAT:+image_format = $BENCH_IMAGE_FORMAT}" \
        >"$work/run24/camera/config"
    # The off-screen platform warns at each layout of the shown window that it has no window manager.
    QT_QPA_PLATFORM=offscreen taskset -c "$cpus" "$build_dir/bench/app/bench_app" "$env_file" "$work/run24" \
        "${BENCH_PICTURES_24MP:-5}" 0 0 "$capture_seconds" "${BENCH_HAND_SECONDS:-60}" 2> >(grep -v 'does not support propagateSizeHints' >&2)
fi

#!/usr/bin/env bash
# Runs every benchmark: each bench/<area>/run.sh in turn, with the build folder as its argument. A benchmark
# that fails is reported at the end and does not stop the others.
#   bench/run_all.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
if [ ! -d "$build_dir" ]; then
    echo "run_all: no build folder $build_dir (make bench sets one up)" >&2
    exit 1
fi
build_dir=$(cd "$build_dir" && pwd)

failed=()
for script in bench/*/run.sh; do
    [ -f "$script" ] || continue
    area=$(basename "$(dirname "$script")")
    echo "=== $area ==="
    if ! bash "$script" "$build_dir"; then
        failed+=("$area")
    fi
    echo
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "run_all: these benchmarks failed: ${failed[*]}" >&2
    exit 1
fi

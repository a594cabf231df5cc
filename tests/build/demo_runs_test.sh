#!/usr/bin/env bash
# `make run`'s script, twice, without a display: each run gets a folder of its own under demo/, says which, and
# leaves the folders of the runs before it as they were (a picture planted in the first run's save folder is still
# there after the second).
#
#   tests/build/demo_runs_test.sh BIN_DIR
set -euo pipefail
bin_dir=$1
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-demo-runs-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A build folder of the test's own, with the built programs.
ln -s "$bin_dir" "$scratch/bin"

fail() {
    echo "demo_runs_test: $*" >&2
    exit 1
}

run_once() {
    CI=true DISPLAY= WAYLAND_DISPLAY= "$source_dir/scripts/run_demo.sh" "$scratch" >"$scratch/out" 2>&1 ||
        { cat "$scratch/out" >&2; fail "the demo script failed"; }
    sed -n "s|^This run's folder: \(.*\) (the earlier runs stay in $scratch/demo)\$|\1|p" "$scratch/out"
}

first=$(run_once)
[ -n "$first" ] || { cat "$scratch/out" >&2; fail "the first run did not say where its folder is"; }
[ -d "$first/pictures" ] || fail "the first run's save folder is missing: $first/pictures"
case "$first" in "$scratch"/demo/run-[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]*) ;;
*) fail "the first run's folder is not named by its date and time: $first" ;; esac
echo "a picture" >"$first/pictures/pic_kept.jpg"

second=$(run_once)
[ -n "$second" ] || { cat "$scratch/out" >&2; fail "the second run did not say where its folder is"; }
[ "$second" != "$first" ] || fail "both runs used $first"
[ -d "$second/pictures" ] || fail "the second run's save folder is missing: $second/pictures"
[ "$(cat "$first/pictures/pic_kept.jpg" 2>/dev/null)" = "a picture" ] || fail "the first run's picture is gone"
[ -f "$first/config/Zembrak/Zembrak.ini" ] || fail "the first run's settings are gone"
grep -q "save%20directory=\"$second/pictures\"" "$second/config/Zembrak/Zembrak.ini" ||
    fail "the second run's settings do not choose its own save folder"
echo "demo_runs_test: $first and $second"

#!/bin/sh
# Runs a test on a small file system of its own: inside a private mount namespace, a 64 MB tmpfs at a fresh folder
# whose path goes to the test in ZEMBRAK_TEST_SMALL_DISK. The mount lives only as long as the namespace, so it
# goes with the test's end whichever way the test ends, and no other process ever sees it. Needs the right to
# make a mount namespace (root, as the CI runs); without it the test fails with unshare's reason.
#   with_small_disk.sh COMMAND [ARGUMENTS...]
set -eu
if [ "${ZEMBRAK_SMALL_DISK_NAMESPACE:-}" != 1 ]; then
    ZEMBRAK_SMALL_DISK_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-small-disk.XXXXXX")
trap 'umount "$dir" 2>/dev/null || true; rmdir "$dir"' EXIT
mount -t tmpfs -o size=64m,mode=0700 zembrak-small-disk "$dir"
status=0
ZEMBRAK_TEST_SMALL_DISK=$dir "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private D-Bus session with an unlocked, empty
# gnome-keyring, and fresh HOME and XDG folders, so nothing reaches the user's own keyring, home or settings.
# The command sees ZEMBRAK_TEST_KEYRING=1. Exit status: the command's, or 77 (skipped) with the reason on
# stderr when no keyring daemon can be started here.
#   tests/app/support/with_keyring.sh COMMAND [ARGS...]
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
    if ! command -v "$tool" >/dev/null; then
        echo "with_keyring.sh: $tool is not installed, so no Secret Service can be started" >&2
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY
export SCRATCH="$scratch"

# Inside the session: start the daemon in the foreground (so its process id is known and it can be ended),
# wait until it owns the Secret Service name (a call before that would make D-Bus start a second, locked one),
# run the command, end the daemon.
set +e
dbus-run-session -- bash -c '
    printf "%s" zembrak-test | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$SCRATCH/keyring.log" 2>&1 &
    daemon=$!
    owned=
    while [ "$SECONDS" -lt 60 ]; do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
            owned=1
            break
        fi
        kill -0 "$daemon" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$owned" ]; then
        echo "with_keyring.sh: gnome-keyring-daemon did not start a Secret Service (waited up to 60 s):" >&2
        cat "$SCRATCH/keyring.log" >&2
        kill "$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null
        exit 77
    fi
    ZEMBRAK_TEST_KEYRING=1 "$@"
    status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit "$status"
' with_keyring "$@"
status=$?
exit "$status"

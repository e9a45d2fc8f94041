#!/bin/sh
# Runs a test inside its own D-Bus session with an unlocked keyring (Secret
# Service) in a temporary home, so the keyring path is tested without a
# desktop. Without dbus-run-session or gnome-keyring-daemon the test runs
# without them and skips its keyring cases.
set -e
if [ -z "$QLT_KEYRING_SESSION" ] && command -v dbus-run-session >/dev/null &&
    command -v gnome-keyring-daemon >/dev/null; then
    QLT_KEYRING_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
if [ -n "$QLT_KEYRING_SESSION" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    export HOME="$home" XDG_DATA_HOME="$home/.local/share"
    eval "$(printf 'test' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
    export QLT_KEYRING_AVAILABLE=1
fi
"$@"

#!/usr/bin/env bash
# Runs one test binary with private temporary XDG directories and offscreen Qt, so tests never touch
# the user's real vault and need no display. A session bus is started when dbus-run-session exists.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/runtime" "$tmp/data" "$tmp/config" "$tmp/cache"
chmod 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export HOME="$tmp" QT_QPA_PLATFORM=offscreen OMBREL_APPEARANCE="${OMBREL_APPEARANCE:-light}"
unset OMBREL_DATA_DIR
if command -v dbus-run-session >/dev/null 2>&1; then
    exec dbus-run-session -- "$@"
fi
exec "$@"

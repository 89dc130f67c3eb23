#!/usr/bin/env bash
# Runs qmllint over every QML file of the App library (the build's ombrel-app_qmllint target; the
# directory must be built) and fails on any warning that ui/qmllint-baseline.txt does not list.
# The baseline holds the reviewed warnings that are gaps of Qt 6.4's qmllint rather than faults, one
# "file: message" per warning, without line numbers so that edits elsewhere in a file keep it valid.
# A message listed n times for a file may occur up to n times. `--update` rewrites the baseline from
# the current warnings (review the diff before committing it).
#   scripts/check_qml.sh [BUILD_DIR] [--update]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
update=0
for arg in "$@"; do
    case $arg in
    --update) update=1 ;;
    *) dir=$arg ;;
    esac
done
baseline=ui/qmllint-baseline.txt
set +e
out=$(cmake --build "$dir" --target ombrel-app_qmllint 2>&1)
status=$?
set -e
current=$(printf '%s\n' "$out" | sed -n "s|^Warning: $PWD/\(ui/[^:]*\.qml\):[0-9]*:[0-9]*: \(.*\)$|\1: \2|p" | LC_ALL=C sort)
if [ $status -ne 0 ] && [ -z "$current" ]; then
    printf '%s\n' "$out" >&2
    echo "qmllint did not run" >&2
    exit 1
fi
if [ $update -eq 1 ]; then
    {
        sed -n '/^#/p' "$baseline" 2>/dev/null || true
        printf '%s\n' "$current"
    } >"$baseline.new"
    mv "$baseline.new" "$baseline"
    exit 0
fi
known=$(grep -v '^#' "$baseline" | grep -v '^$' | LC_ALL=C sort)
new=$(LC_ALL=C comm -23 <(printf '%s\n' "$current") <(printf '%s\n' "$known") | grep -v '^$' || true)
gone=$(LC_ALL=C comm -13 <(printf '%s\n' "$current") <(printf '%s\n' "$known") | grep -v '^$' || true)
if [ -n "$gone" ]; then
    echo "qmllint no longer reports these baseline warnings (scripts/check_qml.sh --update drops them):"
    printf '  %s\n' "$gone"
fi
if [ -n "$new" ]; then
    echo "qmllint warnings not in $baseline:" >&2
    printf '%s\n' "$out" | grep -A3 '^Warning: ' >&2 || true
    echo "new:" >&2
    printf '  %s\n' "$new" >&2
    exit 1
fi

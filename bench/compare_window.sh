#!/usr/bin/env bash
# The real window's latency (bench_window) for one or more builds side by side: a search keystroke, a
# ↓ step, 25 ↓ at once, and Return in the unlock screen until the home screen settled, at 10 000 and
# 12 entries (SCALES overrides). Each round starts every build once per scale, in an order rotated
# from round to round, all in one Xvfb at 1120 × 720 (GL through Mesa's llvmpipe, the threaded render
# loop: what a desktop without a GPU driver runs). Prints medians over the rounds, the unlock against
# its floor (an in-process unlock of the same file, bench_vault's vault/unlock, + the 180 ms
# cross-fade, measured in the same round), and the per-round ratio of each build to the first.
#
#   bench/compare_window.sh [ROUNDS]                      # this tree's build/ (default 5 rounds)
#   BUILDS="before=/path/a/build after=build" bench/compare_window.sh 7
#
# Each build directory must hold a built bin/ombrel (scripts/build.sh DIR). Not part of ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
builds=${BUILDS:-ombrel=$root/build}
scales=${SCALES:-10000 12}
bench="$root/build-bench"
password=perfpass-long-enough

"$root/bench/setup.sh"
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_UI=OFF >/dev/null
cmake --build "$bench" --target bench_window bench_vault >/dev/null

for n in $scales; do
    fixture="$bench/fixtures/window/$n"
    [ -f "$fixture/vault.tavo" ] && continue
    rm -rf "$fixture"
    mkdir -p "$fixture"
    "$bench/bin/bench_vault" --entries="$n" --write-fixture "$fixture" "$password" >/dev/null
done

# Xvfb picks a free display and writes its number to the pipe.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
read -r -t 20 -u "$displayfd" display
export DISPLAY=":$display"

/usr/bin/python3 "$root/bench/compare_window.py" "$bench" "$rounds" "$password" "$builds" $scales

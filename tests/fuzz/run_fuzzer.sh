#!/usr/bin/env bash
# Runs one libFuzzer harness over a fresh copy of its seed corpus, so the corpus in the repository never
# grows by itself:
#   tests/fuzz/run_fuzzer.sh BINARY SEED_DIR WORK_DIR [libFuzzer options, e.g. -runs=5000 or -max_total_time=60]
# Leaves in WORK_DIR: corpus/ (the seeds plus what the run added), crashes/ (the input of a crash, leak,
# time-out or runaway allocation, as crash-*, leak-*, timeout-*, oom-*) and log (libFuzzer's output,
# ending with its final stats). Uses tests/fuzz/<harness>.dict as dictionary when there is one.
# Exits non-zero when the harness found something; then the end of the log is printed.
set -euo pipefail
binary=$1
seeds=$2
work=$3
shift 3
name=$(basename "$binary")
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
if [ -d "$seeds" ]; then
    cp -r "$seeds/." "$work/corpus/"
fi
options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crashes/")
if [ -f "$here/$name.dict" ]; then
    options+=(-dict="$here/$name.dict")
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$binary" "${options[@]}" "$@" "$work/corpus" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 80 "$work/log" >&2
    echo "$name failed (exit $status); the input is in $work/crashes/" >&2
fi
exit "$status"

#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz) in build-fuzz/ with clang, ASan and UBSan, and runs each
# for SECONDS (default 600) over a copy of its seed corpus (tests/fuzz/corpus/<harness>/, which is
# never changed). Prints per harness the inputs run, runs per second, coverage (cov), features (ft),
# corpus size and seconds from libFuzzer's final stats. Fails when a harness finds a crash, a
# sanitizer report, a leak, a time-out (10 s for one input) or runaway memory; the input that did it
# is then in build-fuzz/fuzz-runs/<harness>/crashes/ and libFuzzer's output in .../log.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
./scripts/setup.sh

mapfile -t harnesses < <(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
# OMBREL_WERROR=ON (set by CI) makes every compiler warning an error.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DOMBREL_FUZZ=ON -DOMBREL_BUILD_UI=OFF \
    -DOMBREL_BUILD_BENCH=OFF -DOMBREL_WERROR="${OMBREL_WERROR:-OFF}" >/dev/null
cmake --build build-fuzz --target "${harnesses[@]}"

# The value of a final-stats line ("stat::name: value") or of the last progress line's "name: value".
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }
progress() { grep -E '^#[0-9]+' "$2" | tail -n 1 | sed -n "s/.* $1: \([0-9]*\).*/\1/p"; }

failed=()
printf '%-22s %12s %8s %6s %7s %7s %8s\n' harness runs exec/s cov ft corpus seconds
for h in "${harnesses[@]}"; do
    work=build-fuzz/fuzz-runs/$h
    start=$SECONDS
    status=0
    tests/fuzz/run_fuzzer.sh "build-fuzz/bin/$h" "tests/fuzz/corpus/$h" "$work" -max_total_time="$seconds" || status=$?
    printf '%-22s %12s %8s %6s %7s %7s %8s\n' "$h" "$(stat number_of_executed_units "$work/log")" \
        "$(stat average_exec_per_sec "$work/log")" "$(progress cov "$work/log")" "$(progress ft "$work/log")" \
        "$(find "$work/corpus" -type f | wc -l)" "$((SECONDS - start))"
    if [ "$status" -ne 0 ]; then
        failed+=("$h")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Found by: ${failed[*]} (inputs in build-fuzz/fuzz-runs/<harness>/crashes/)" >&2
    exit 1
fi

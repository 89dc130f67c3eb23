#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the whole suite in build/, then the core and
# channel tests again under AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

# OMBREL_WERROR=ON (set by CI) makes every compiler warning an error.
werror=-DOMBREL_WERROR=${OMBREL_WERROR:-OFF}
./scripts/build.sh build "$werror"
ctest --test-dir build --output-on-failure -j "$jobs"

./scripts/build.sh build-asan "$werror" -DOMBREL_SANITIZE=ON -DOMBREL_BUILD_UI=OFF -DOMBREL_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L core

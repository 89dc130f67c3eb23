#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test:
#   1. the whole suite in build/, then qmllint over every QML file (scripts/check_qml.sh);
#   2. the Debian package built from build/ and checked (scripts/package.sh);
#   3. the crash test's short runs: 60 saves killed at random, then a full disk; then 60 steps of two adds
#      at once into the same vault, one of them killed;
#   4. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/, but for the
#      sync test, whose time goes to waiting for two Syncthing instances (label sync);
#   5. the core and channel tests under ThreadSanitizer in build-tsan/;
#   6. every fuzz harness built in build-fuzz/ and run over 5 000 inputs (the long runs: scripts/fuzz.sh).
# OMBREL_WERROR=ON (set by CI) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
werror=-DOMBREL_WERROR=${OMBREL_WERROR:-OFF}
sanitized=(-DOMBREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)

echo "== whole suite"
./scripts/build.sh build "$werror"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== qmllint over every QML file"
./scripts/check_qml.sh build

echo "== Debian package"
./scripts/package.sh build "$werror"

echo "== crash test (short run)"
./scripts/crash_test.sh --saves 60

echo "== crash test, two writers at once (short run)"
./scripts/crash_test.sh --saves 60 --writers 2 --full-disk-errors 0

echo "== whole suite under AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/build.sh build-asan "$werror" -DOMBREL_SANITIZE=ON "${sanitized[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE sync

echo "== core under ThreadSanitizer"
./scripts/build.sh build-tsan "$werror" -DOMBREL_TSAN=ON -DOMBREL_BUILD_UI=OFF "${sanitized[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L core

echo "== fuzz harnesses, 5 000 inputs each from their seed corpora"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DOMBREL_FUZZ=ON -DOMBREL_BUILD_UI=OFF \
    -DOMBREL_BUILD_BENCH=OFF "$werror" >/dev/null
cmake --build build-fuzz --target $(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
ctest --test-dir build-fuzz --output-on-failure -L fuzz

#!/usr/bin/env bash
# Crash-consistency test of vault saves: scripts/crash_test.sh [--saves N] [--cli PATH] [...]
# Kills ombrel-cli with SIGKILL during saves of a growing vault and checks that each save is all or
# nothing, then fills a small tmpfs and checks that saves that do not fit fail cleanly. With --writers 2,
# two adds run at once into the same vault and one is killed: no add that exited 0 is ever lost.
# Needs a built ombrel-cli (default build/bin/ombrel-cli) and python3; --help lists the options.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 tests/crash/crash_test.py "$@"

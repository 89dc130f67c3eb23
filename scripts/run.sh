#!/usr/bin/env bash
# Sets up the machine, builds ombrel and starts it. Until the window exists, this shows the
# command-line companion's help.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build >/dev/null
if [ -x build/bin/ombrel ]; then
    exec build/bin/ombrel "$@"
fi
exec build/bin/ombrel-cli --help

#!/usr/bin/env bash
# Sets up the machine, builds ombrel and starts it. Until the window exists, this shows the
# command-line companion's help.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build >/dev/null
if [ -x build/bin/ombrel ]; then
    # Without a display Qt would abort with a long message; say how to run it instead.
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
        echo "ombrel: no display; run it under xvfb-run (xvfb-run -a ./scripts/run.sh), or with QT_QPA_PLATFORM=offscreen for --gallery DIR or --first-frame" >&2
        exit 1
    fi
    exec build/bin/ombrel "$@"
fi
exec build/bin/ombrel-cli --help

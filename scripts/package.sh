#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it:
#   scripts/package.sh [BUILD_DIR] [extra cmake arguments...]     (BUILD_DIR defaults to build)
# Builds only what the package holds (reusing BUILD_DIR when it is built already), writes
# BUILD_DIR/ombrel_<version>_<arch>.deb, runs lintian on it (fails on errors), checks that apt could
# install its dependencies, and runs the packaged ombrel-cli --version and ombrel --first-frame
# (offscreen) from the unpacked package.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
dir=${1:-build}
shift || true

cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --target ombrel ombrel-app ombrel-cli ombrel-browser-host ombrel-cli-docs ombrel-changelog
rm -f "$dir"/ombrel_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/ombrel_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed)"
echo "depends: $(dpkg-deb -f "$deb" Depends)"

start=$(date +%s)
lintian --fail-on error "$deb"
echo "lintian: no errors ($(($(date +%s) - start)) s)"

# Every dependency must be installable from the archive (a dry run: the machine is not changed).
if [ "$(id -u)" -eq 0 ]; then
    apt-get install -s -qq "./$deb" >/dev/null
    echo "apt: dependencies resolve"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
version=$("$root/usr/bin/ombrel-cli" --version)
echo "packaged ombrel-cli --version: $version"
frame=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$root" HOME="$root" \
    OMBREL_DATA_DIR="$root/data" "$root/usr/bin/ombrel" --first-frame)
echo "packaged ombrel --first-frame: $frame ms"

#!/usr/bin/env bash
# Installs every Debian package ombrel needs to build, run and test. Idempotent: packages already
# present are left alone. Runs as root, or through sudo when started by another user.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config git clang-format
    # libraries
    qt6-base-dev qt6-declarative-dev qcoro-qt6-dev libssl-dev libargon2-dev nlohmann-json3-dev libsodium-dev
    libsimdjson-dev
    # HTTP (breach check, update check)
    libcurl4-openssl-dev
    # the Public Suffix List for matching logins to a browser's page
    libpsl-dev publicsuffix
    # the TPM that holds the fingerprint-unlock key (tpm2-tss: ESAPI, marshalling, TCTI loader)
    libtss2-dev
    # the login keyring (Secret Service) that holds the fingerprint key's second secret
    libsecret-1-dev
    # QML modules the app loads at run time (folderlistmodel: the file dialog crashes without it)
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
    qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-window
    qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models
    qml6-module-qtquick-shapes qml6-module-qt5compat-graphicaleffects
    # fonts
    fonts-inter fonts-jetbrains-mono fonts-liberation fonts-dejavu-core
    # icons of the window app (Material Icons font, Apache-2.0)
    fonts-material-design-icons-iconfont
    # test support: private session bus, X server for the few tests that need real X, D-Bus mocks
    dbus dbus-x11 xvfb xauth python3 python3-dbusmock
    # a software TPM on loopback for the fingerprint-unlock tests, and tpm2_getcap to look inside it
    swtpm tpm2-tools
    # a Secret Service for the fingerprint-unlock tests, on their own session bus
    gnome-keyring
    # install test and Debian package: validators, CPack's dependency scan, lintian, completion check
    desktop-file-utils appstream dpkg-dev file lintian zsh
    # a second X client for the clipboard tests
    xclip
    # another allocator to preload: the allocator test runs a child under it
    libjemalloc2
    # an independent reference for the one-time codes
    oathtool
    # two computers sharing a vault: the sync test runs two Syncthing instances on loopback
    syncthing
    # the browser extension's end-to-end test: Debian's chromium driven by playwright-core under node
    chromium nodejs
    # benchmarks
    libbenchmark-dev
    # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
    clang-14 libclang-rt-14-dev
)

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=CI "$0" "$@"
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# Debian's nodejs comes without npm, other builds of node (NodeSource) bring their own.
command -v npm >/dev/null 2>&1 || dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q 'install ok installed' ||
    missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# playwright-core at the version pinned in tests/browser/package-lock.json (it downloads no browser:
# the test starts Debian's chromium). Installed as the user who asked, so the checkout stays theirs.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
installed=$(node -p "try { require('$browser_tests/node_modules/playwright-core/package.json').version } catch { '' }" 2>/dev/null || true)
wanted=$(node -p "require('$browser_tests/package.json').dependencies['playwright-core']")
if [ "$installed" != "$wanted" ]; then
    as_user=()
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        as_user=(runuser -u "$SUDO_USER" --)
    fi
    "${as_user[@]}" npm ci --prefix "$browser_tests" --no-audit --no-fund --ignore-scripts --loglevel=error
fi

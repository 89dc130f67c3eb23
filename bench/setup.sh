#!/usr/bin/env bash
# Installs the Debian packages that only the benchmark comparisons use (the peer password manager's
# command line, the library that writes its KDBX 4 files, a whole-process timer, and the X libraries
# of the window benchmark). Building and
# testing ombrel needs none of them. Idempotent; runs as root, or through sudo.
set -euo pipefail

packages=(keepassxc python3-pykeepass hyperfine
    # the window benchmark: an X client that sends keys (XTest) and watches the drawing (Damage)
    libxtst-dev libxdamage-dev)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Side-by-side benchmark comparisons in one run, with the order rotated every round:
#   (a) Argon2id 64 MiB / 3 / 1: ombrel's derivation against Debian libargon2's argon2id_hash_raw and
#       libsodium's crypto_pwhash (plus 32 MiB / 4 / 2 against libargon2);
#   (b) `ombrel-cli ls` on a 10 000-entry vault against `keepassxc-cli ls` on a KDBX 4 file with the same
#       entries and the same Argon2id parameters;
#   (c) saving the 10 000-entry vault against a bare write + fsync of as many bytes.
# Prints medians and the median of the per-round ratios. Usage: bench/compare.sh [ROUNDS] (default 9).
# BENCH_DIR (see bench_vault.cpp) chooses the file system of (c).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
build="$root/build-bench"
fixtures="$build/fixtures"
password=perfpass-long-enough

"$root/bench/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target ombrel-cli bench_kdf bench_vault

# Tags must agree before anything is timed.
"$build/bin/bench_kdf" --benchmark_filter=NONE >/dev/null

if [ ! -f "$fixtures/peer.kdbx" ]; then
    rm -rf "$fixtures"
    mkdir -p "$fixtures/ombrel"
    "$build/bin/bench_vault" --write-fixture "$fixtures/ombrel" "$password"
    /usr/bin/python3 "$root/bench/make_kdbx.py" "$fixtures/ombrel/entries.json" "$fixtures/peer.tmp.kdbx" \
        "$password" 65536 3 1
    # Let the peer write the file once itself, then check what it holds.
    echo "$password" | keepassxc-cli mkdir -q "$fixtures/peer.tmp.kdbx" rewritten >/dev/null
    echo "$password" | keepassxc-cli db-info -q "$fixtures/peer.tmp.kdbx" | grep -E '^(KDF|Number of entries):'
    mv "$fixtures/peer.tmp.kdbx" "$fixtures/peer.kdbx"
fi

/usr/bin/python3 "$root/bench/compare.py" "$build" "$fixtures" "$rounds"

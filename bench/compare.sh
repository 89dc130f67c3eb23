#!/usr/bin/env bash
# Side-by-side benchmark comparisons in one run, with the order rotated every round, at 1 000, 10 000
# and 100 000 entries (SCALES overrides: SCALES="1000 10000" bench/compare.sh):
#   (a) Argon2id 64 MiB / 3 / 1: ombrel's derivation against Debian libargon2's argon2id_hash_raw and
#       libsodium's crypto_pwhash, in our process and in one without our allocator ("plain"), plus
#       32 MiB / 4 / 2 against libargon2;
#   (b) `ombrel-cli ls` against `keepassxc-cli ls` on a KDBX 4 file with the same entries and the same
#       Argon2id parameters, and the peak memory of `ombrel-cli ls` against 2 x the vault file + 64 MiB;
#   (c) unlocking without the key derivation against its floor (read the file, decode the Base64,
#       open the AES-GCM box), and a save against its floor (seal, Base64, write + fsync, fsync the
#       directory).
# Prints medians and the median of the per-round ratios. Usage: bench/compare.sh [ROUNDS] (default 9).
# BENCH_DIR (see bench_vault.cpp) chooses the file system of (c).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
scales=${SCALES:-1000 10000 100000}
build="$root/build-bench"
password=perfpass-long-enough

"$root/bench/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBREL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target ombrel-cli bench_kdf bench_kdf_plain bench_vault

# Tags must agree before anything is timed.
"$build/bin/bench_kdf" --benchmark_filter=NONE >/dev/null

for n in 0 $scales; do
    fixtures="$build/fixtures/$n"
    [ -f "$fixtures/peer.kdbx" ] && continue
    rm -rf "$fixtures"
    mkdir -p "$fixtures/ombrel"
    "$build/bin/bench_vault" --entries="$n" --write-fixture "$fixtures/ombrel" "$password"
    /usr/bin/python3 "$root/bench/make_kdbx.py" "$fixtures/ombrel/entries.json" "$fixtures/peer.tmp.kdbx" \
        "$password" 65536 3 1
    # Let the peer write the file once itself, then check what it holds.
    echo "$password" | keepassxc-cli mkdir -q "$fixtures/peer.tmp.kdbx" rewritten >/dev/null
    echo "$password" | keepassxc-cli db-info -q "$fixtures/peer.tmp.kdbx" | grep -E '^(KDF|Number of entries):'
    mv "$fixtures/peer.tmp.kdbx" "$fixtures/peer.kdbx"
done

/usr/bin/python3 "$root/bench/compare.py" "$build" "$build/fixtures" "$rounds" $scales

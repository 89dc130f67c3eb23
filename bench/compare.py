#!/usr/bin/python3
"""Side-by-side comparison driver for compare.sh: every variant runs once per round, the order of the
groups and of the variants inside each group is rotated from round to round, and the figures are the
median, min and max over the rounds plus the median of the per-round ratios (same round, same machine
conditions).

    compare.py BUILD_DIR FIXTURE_DIR ROUNDS
"""
import json
import os
import statistics
import subprocess
import sys
import time

PASSWORD = "perfpass-long-enough"


def bench_json(argv):
    out = subprocess.run(argv + ["--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{b['name']}: {b.get('error_message')}")
        name = b["run_name"].split("/iterations:")[0]
        assert b["time_unit"] == "ms"
        results[name] = b["real_time"]
    return results


def wall_ms(argv, stdin):
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return elapsed


def main():
    build, fixtures, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bin_dir = os.path.join(build, "bin")
    cli = [os.path.join(bin_dir, "ombrel-cli"), "--data-dir", os.path.join(fixtures, "ombrel"), "--password-stdin", "ls"]
    kpx = ["keepassxc-cli", "ls", "-q", os.path.join(fixtures, "peer.kdbx")]
    line = (PASSWORD + "\n").encode()

    def kdf(r):
        return bench_json([os.path.join(bin_dir, "bench_kdf"), f"--rotate={r}", "--no-check"])

    def ls(r):
        runs = [("ls/ombrel-cli", cli), ("ls/keepassxc-cli", kpx)]
        runs = runs[r % 2:] + runs[:r % 2]
        return {name: wall_ms(argv, line) for name, argv in runs}

    def save(r):
        return bench_json([os.path.join(bin_dir, "bench_vault"), f"--rotate={r}",
                           "--benchmark_filter=vault/"])

    groups = [kdf, ls, save]
    samples = {}
    print(f"load average at start: {open('/proc/loadavg').read().split()[:3]}", flush=True)
    for r in range(rounds):
        order = groups[r % 3:] + groups[:r % 3]
        round_results = {}
        for group in order:
            round_results.update(group(r))
        for name, value in round_results.items():
            samples.setdefault(name, []).append(value)
        print(f"round {r + 1}/{rounds}: " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(round_results.items())),
              flush=True)
    print(f"load average at end: {open('/proc/loadavg').read().split()[:3]}")

    print("\n| variant | runs | median ms | min | max |\n|---|---:|---:|---:|---:|")
    for name in sorted(samples):
        v = samples[name]
        print(f"| {name} | {len(v)} | {statistics.median(v):.1f} | {min(v):.1f} | {max(v):.1f} |")

    ratios = [
        ("kdf/ours/65536/3/1", "kdf/argon2id_hash_raw/65536/3/1", 0.5),
        ("kdf/crypto_pwhash/65536/3/1", "kdf/argon2id_hash_raw/65536/3/1", None),
        ("kdf/ours/32768/4/2", "kdf/argon2id_hash_raw/32768/4/2", None),
        ("ls/ombrel-cli", "ls/keepassxc-cli", 0.4),
        ("vault/save/10k", "vault/bare-write-fsync/10k", 2.0),
        ("vault/store-write/10k", "vault/bare-write-fsync/10k", None),
        ("vault/unlock/10k", "kdf/ours/65536/3/1", None),
    ]
    print("\n| ratio (same round) | median | min | max | target | met |\n|---|---:|---:|---:|---:|---|")
    for a, b, target in ratios:
        per_round = [x / y for x, y in zip(samples[a], samples[b])]
        med = statistics.median(per_round)
        met = "" if target is None else ("yes" if med <= target else "NO")
        tgt = "" if target is None else f"≤ {target}"
        print(f"| {a} ÷ {b} | {med:.2f} | {min(per_round):.2f} | {max(per_round):.2f} | {tgt} | {met} |")


if __name__ == "__main__":
    main()

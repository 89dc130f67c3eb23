#!/usr/bin/python3
"""Side-by-side comparison driver for compare.sh: every variant runs once per round, the order of the
groups and of the variants inside each group is rotated from round to round, and the figures are the
median, min and max over the rounds plus the median of the per-round ratios (same round, same machine
conditions).

    compare.py BUILD_DIR FIXTURES_DIR ROUNDS SCALE...

FIXTURES_DIR/N holds the fixtures of N entries (ombrel/vault.tavo and peer.kdbx); FIXTURES_DIR/0 the
empty vaults, whose peak memory is the process's own (libraries, the 64 MiB of the derivation).
"""
import json
import os
import statistics
import subprocess
import sys
import time

PASSWORD = "perfpass-long-enough"
MIB = 1 << 20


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


def run_measured(argv, stdin):
    """Wall time in ms and peak resident memory in bytes of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    child.stdin.write(stdin)
    child.stdin.close()
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed ({child.returncode}): {err.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss * 1024


def scale_name(n):
    return f"{n // 1000}k" if n % 1000 == 0 else str(n)


def main():
    build, fixtures, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    scales = [int(n) for n in sys.argv[4:]] or [10000]
    bin_dir = os.path.join(build, "bin")
    line = (PASSWORD + "\n").encode()

    def cli(n):
        return [os.path.join(bin_dir, "ombrel-cli"), "--data-dir", os.path.join(fixtures, str(n), "ombrel"),
                "--password-stdin", "ls"]

    def kpx(n):
        return ["keepassxc-cli", "ls", "-q", os.path.join(fixtures, str(n), "peer.kdbx")]

    def kdf(r):
        results = bench_json([os.path.join(bin_dir, "bench_kdf"), f"--rotate={r}", "--no-check"])
        plain = bench_json([os.path.join(bin_dir, "bench_kdf_plain"), "--no-check",
                            "--benchmark_filter=kdf/crypto_pwhash/"])
        results.update({name.replace("kdf/crypto_pwhash/", "kdf/crypto_pwhash-plain/"): ms
                        for name, ms in plain.items()})
        return results

    def ls(r):
        runs = [(f"ls/ombrel-cli/{scale_name(n)}", cli(n)) for n in [0] + scales]
        runs += [(f"ls/keepassxc-cli/{scale_name(n)}", kpx(n)) for n in scales]
        runs = runs[r % len(runs):] + runs[:r % len(runs)]
        results = {}
        for name, argv in runs:
            ms, peak = run_measured(argv, line)
            results[name] = ms
            if name.startswith("ls/ombrel-cli/"):
                results["peak-MiB/" + name.split("/")[-1]] = peak / MIB
        return results

    def vault(n):
        def run(r):
            return bench_json([os.path.join(bin_dir, "bench_vault"), f"--entries={n}", f"--rotate={r}",
                               "--benchmark_filter=vault/(save|save-floor|unlock-without-kdf|unlock-floor|"
                               "payload|envelope-bytes|store-write|bare-write-fsync|read)/"])
        return run

    groups = [kdf, ls] + [vault(n) for n in scales]
    samples = {}
    print(f"load average at start: {open('/proc/loadavg').read().split()[:3]}", flush=True)
    for r in range(rounds):
        order = groups[r % len(groups):] + groups[:r % len(groups)]
        round_results = {}
        for group in order:
            round_results.update(group(r))
        for name, value in round_results.items():
            samples.setdefault(name, []).append(value)
        print(f"round {r + 1}/{rounds}: " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(round_results.items())),
              flush=True)
    print(f"load average at end: {open('/proc/loadavg').read().split()[:3]}")

    print("\n| variant | runs | median ms (MiB for peak) | min | max |\n|---|---:|---:|---:|---:|")
    for name in sorted(samples):
        v = samples[name]
        print(f"| {name} | {len(v)} | {statistics.median(v):.1f} | {min(v):.1f} | {max(v):.1f} |")

    ratios = [
        ("kdf/ours/65536/3/1", "kdf/argon2id_hash_raw/65536/3/1", None),
        ("kdf/ours/65536/3/1", "kdf/crypto_pwhash/65536/3/1", None),
        ("kdf/ours/65536/3/1", "kdf/crypto_pwhash-plain/65536/3/1", None),
        ("kdf/crypto_pwhash/65536/3/1", "kdf/argon2id_hash_raw/65536/3/1", None),
        ("kdf/ours/32768/4/2", "kdf/argon2id_hash_raw/32768/4/2", None),
    ]
    for n in scales:
        s = scale_name(n)
        ratios += [
            (f"vault/unlock-without-kdf/{s}", f"vault/unlock-floor/{s}", 3.0),
            (f"ls/ombrel-cli/{s}", f"ls/keepassxc-cli/{s}", 0.25),
            (f"vault/save/{s}", f"vault/save-floor/{s}", 1.5),
            (f"vault/save/{s}", f"vault/bare-write-fsync/{s}", None),
        ]
    print("\n| ratio (same round) | median | min | max | target | met |\n|---|---:|---:|---:|---:|---|")
    for a, b, target in ratios:
        if a not in samples or b not in samples:
            continue
        per_round = [x / y for x, y in zip(samples[a], samples[b])]
        med = statistics.median(per_round)
        met = "" if target is None else ("yes" if med <= target else "NO")
        tgt = "" if target is None else f"≤ {target}"
        print(f"| {a} ÷ {b} | {med:.2f} | {min(per_round):.2f} | {max(per_round):.2f} | {tgt} | {met} |")

    # Peak memory of `ombrel-cli ls`: what the vault adds over an empty vault's process (which holds the
    # libraries and the derivation's 64 MiB), plus those 64 MiB, against 2 x the file + 64 MiB.
    print("\n| peak memory of ombrel-cli ls | file MiB | peak MiB | over empty + 64 MiB | bound 2 x file + 64 MiB "
          "| ratio | met |\n|---|---:|---:|---:|---:|---:|---|")
    empty = statistics.median(samples["peak-MiB/0k"])
    for n in scales:
        s = scale_name(n)
        file_mib = os.path.getsize(os.path.join(fixtures, str(n), "ombrel", "vault.tavo")) / MIB
        peak = statistics.median(samples[f"peak-MiB/{s}"])
        used = peak - empty + 64
        bound = 2 * file_mib + 64
        print(f"| {s} | {file_mib:.1f} | {peak:.1f} | {used:.1f} | {bound:.1f} | {used / bound:.2f} | "
              f"{'yes' if used <= bound else 'NO'} |")


if __name__ == "__main__":
    main()

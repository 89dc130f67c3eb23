#!/usr/bin/python3
"""Runs bench_window for every build and scale, rotated per round, and prints the summary for
compare_window.sh:

    compare_window.py BENCH_BUILD ROUNDS PASSWORD "label=dir ..." SCALE...
"""
import json
import os
import statistics
import subprocess
import sys

FADE_MS = 180
FRAME_MS = 16


def run_window(bench, app, vault, password, label):
    # Each build keeps its caches (Mesa's compiled shaders) from run to run, as a user's do.
    cache = os.path.join(bench, "window-cache", label)
    os.makedirs(cache, exist_ok=True)
    out = subprocess.run([os.path.join(bench, "bin", "bench_window"), "--app", app, "--vault", vault,
                          "--password", password, "--label", label, "--cache", cache],
                         check=True, capture_output=True, text=True, timeout=300).stdout
    results = {}
    for line in out.splitlines():
        _, measurement, settled, *_ = line.split()
        results.setdefault(measurement, []).append(float(settled))
    return results


def unlock_floor(bench, n):
    scale = f"{n // 1000}k" if n % 1000 == 0 else str(n)
    out = subprocess.run([os.path.join(bench, "bin", "bench_vault"), f"--entries={n}",
                          f"--benchmark_filter=^vault/unlock/{scale}(/|$)", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    [b] = json.loads(out)["benchmarks"]
    factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * factor + FADE_MS


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    bench, rounds, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    builds = [item.split("=", 1) for item in sys.argv[4].split()]
    scales = [int(n) for n in sys.argv[5:]]
    with open("/proc/loadavg") as f:
        print("load average at start:", " ".join(f.read().split()[:3]))
    # One run of each build that is not counted: it fills the caches a user's earlier starts left.
    for label, build in builds:
        run_window(bench, os.path.join(build, "bin", "ombrel"),
                   os.path.join(bench, "fixtures", "window", str(scales[0]), "vault.tavo"), password, label)
    # figures[(label, n, measurement)] = per-round medians; floors[n] = per-round floors
    figures, floors, unseen = {}, {}, {}
    for r in range(rounds):
        for n in scales:
            vault = os.path.join(bench, "fixtures", "window", str(n), "vault.tavo")
            floors.setdefault(n, []).append(unlock_floor(bench, n))
            order = builds[r % len(builds):] + builds[:r % len(builds)]
            for label, build in order:
                results = run_window(bench, os.path.join(build, "bin", "ombrel"), vault, password, label)
                for measurement, values in results.items():
                    seen = [v for v in values if v >= 0]
                    unseen[(label, n, measurement)] = unseen.get((label, n, measurement), 0) + len(values) - len(seen)
                    figures.setdefault((label, n, measurement), []).append(median(seen))
        with open("/proc/loadavg") as f:
            print(f"round {r + 1}/{rounds} done, load {' '.join(f.read().split()[:3])}", file=sys.stderr)

    first = builds[0][0]
    measurements = [("keystroke", "search keystroke to settled list"), ("arrow", "one ↓ to settled list and detail"),
                    ("arrow-burst", "25 ↓ at once to settled"), ("unlock-first", "Return to settled home (first)"),
                    ("unlock-again", "Return to settled home (after a lock)")]
    for n in scales:
        floor = median(floors[n])
        print(f"\n{n} entries; unlock floor {floor:.0f} ms (in-process unlock {floor - FADE_MS:.0f} ms + {FADE_MS} ms fade)")
        print(f"{'measurement':40} {'build':10} {'median ms':>10} {'min':>8} {'max':>8} {'vs target':>10} "
              f"{'vs ' + first:>10} {'no change':>9}")
        for key, title in measurements:
            for label, _ in builds:
                values = figures.get((label, n, key), [])
                if not values:
                    continue
                if key.startswith("unlock"):
                    target = f"{median([v - fl for v, fl in zip(values, floors[n])]):+.0f} ms"
                elif key == "arrow-burst":
                    target = ""
                else:
                    target = f"{median(values) / FRAME_MS:.2f}x"
                base = figures.get((first, n, key), [])
                ratio = median([v / b for v, b in zip(values, base) if b > 0]) if label != first else 1.0
                print(f"{title:40} {label:10} {median(values):10.1f} {min(values):8.1f} {max(values):8.1f} "
                      f"{target:>10} {ratio:10.2f} {unseen[(label, n, key)]:9d}")
    print("\nvs target: keystroke and ↓ against one 16 ms frame; unlock as the median of (settled - floor) per round."
          f"\nvs {first}: median of the per-round ratios. no change: steps that showed nothing within 3 s"
          " (left out of the medians).")
    with open("/proc/loadavg") as f:
        print("load average at end:", " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()

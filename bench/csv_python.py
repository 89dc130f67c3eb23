#!/usr/bin/env python3
"""Times Python's csv module (its C reader) on a CSV export, as the peer for bench_tools.

    csv_python.py FILE [REPETITIONS]

Prints one line per measurement: the median over REPETITIONS runs (default 7) of the wall time and
of the process CPU time, in milliseconds (CPU time is the fairer figure on a busy machine):
  file   - open with strict UTF-8 decoding and read every row into a list (what an importer must do)
  parse  - the same text already in memory, rows into a list (parsing alone)
"""
import csv
import io
import statistics
import sys
import time


def time_runs(fn, repetitions):
    walls, cpus = [], []
    for _ in range(repetitions):
        wall, cpu = time.perf_counter(), time.process_time()
        rows = fn()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
        del rows
    return f"{statistics.median(walls) * 1000:.1f} {statistics.median(cpus) * 1000:.1f}"


def main():
    path = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with open(path, encoding="utf-8", errors="strict", newline="") as f:
        text = f.read()
    rows = len(list(csv.reader(io.StringIO(text, newline=""))))

    def from_file():
        with open(path, encoding="utf-8", errors="strict", newline="") as f:
            return list(csv.reader(f))

    def from_text():
        return list(csv.reader(io.StringIO(text, newline="")))

    print(f"rows {rows}")
    print(f"file {time_runs(from_file, repetitions)}")
    print(f"parse {time_runs(from_text, repetitions)}")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Runs bench_tools and Python's csv module on the identical generated export and prints the figures
# side by side: compare_tools.sh [BUILD_DIR] [ROUNDS]
#
# Pairs compared (a ratio above 1 means ombrel is faster):
#   previewImport of the text in memory     vs  Python csv parsing the same text in memory
#   readCsvFile + previewImport of the file  vs  Python opening the file (strict UTF-8) and parsing it
# Each round runs one measurement of each side back to back, and the ratio is taken per round, so a
# change of load on a shared machine affects both sides alike; the medians over the rounds are shown.
# CPU times are compared, since wall times on a shared machine mostly measure the other processes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-7}
bench=$build/bin/bench_tools
[ -x "$bench" ] || { echo "missing $bench: build the bench_tools target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for round in $(seq "$rounds"); do
    OMBREL_BENCH_CSV=$tmp/export.csv "$bench" --benchmark_filter='BM_(PreviewImport|ReadAndPreview)$' \
        --benchmark_min_time=0.01 --benchmark_format=json >"$tmp/cpp.$round.json"
    python3 "$here/csv_python.py" "$tmp/export.csv" 1 >"$tmp/py.$round.txt"
done
"$bench" --benchmark_filter='BM_(HealthAnalyze|EstimateStrength)$' --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$tmp/other.json"

python3 - "$tmp" "$rounds" <<'PY'
import json, os, statistics, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def cpp_times(path):
    return {b["name"]: (b["real_time"] * scale[b["time_unit"]], b["cpu_time"] * scale[b["time_unit"]])
            for b in json.load(open(path))["benchmarks"]}

def py_times(path):
    return {key: [float(v) for v in values] for key, *values in (line.split() for line in open(path))}

rows = {"previewImport (memory)": [], "read + previewImport": [], "python csv (memory)": [], "python csv (file)": []}
ratios = {"memory": [], "file": []}
for r in range(1, rounds + 1):
    cpp, py = cpp_times(f"{tmp}/cpp.{r}.json"), py_times(f"{tmp}/py.{r}.txt")
    rows["previewImport (memory)"].append(cpp["BM_PreviewImport"])
    rows["read + previewImport"].append(cpp["BM_ReadAndPreview"])
    rows["python csv (memory)"].append(py["parse"])
    rows["python csv (file)"].append(py["file"])
    ratios["memory"].append(py["parse"][1] / cpp["BM_PreviewImport"][1])
    ratios["file"].append(py["file"][1] / cpp["BM_ReadAndPreview"][1])

size = os.path.getsize(f"{tmp}/export.csv") / 1e6
print(f"export: {int(py['rows'][0]) - 1} data rows, {size:.1f} MB; medians over {rounds} rounds (wall / CPU ms)")
for name, values in rows.items():
    print(f"  {name:<24} {statistics.median(v[0] for v in values):9.1f} / {statistics.median(v[1] for v in values):7.1f}")
print("ratio Python CPU / ombrel CPU, median of the per-round ratios (above 1 = ombrel faster):")
print(f"  previewImport vs csv in memory:        {statistics.median(ratios['memory']):.2f}"
      f"  (rounds: {', '.join(f'{x:.2f}' for x in ratios['memory'])})")
print(f"  read + previewImport vs csv from file: {statistics.median(ratios['file']):.2f}"
      f"  (rounds: {', '.join(f'{x:.2f}' for x in ratios['file'])})")
other = {b["run_name"]: b for b in json.load(open(f"{tmp}/other.json"))["benchmarks"] if b.get("aggregate_name") == "median"}
health, strength = other["BM_HealthAnalyze"], other["BM_EstimateStrength"]
print(f"HealthReport::analyze, 10 000 entries: {health['real_time'] * scale[health['time_unit']]:.2f} ms wall, "
      f"{health['cpu_time'] * scale[health['time_unit']]:.2f} ms CPU (median)")
print(f"estimateStrength, one password: {strength['real_time'] * scale[strength['time_unit']] * 1e6:.0f} ns wall, "
      f"{strength['cpu_time'] * scale[strength['time_unit']] * 1e6:.0f} ns CPU (median)")
PY

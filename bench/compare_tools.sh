#!/usr/bin/env bash
# Runs bench_tools and Python's csv module on the identical generated export and prints the medians
# side by side: compare_tools.sh [BUILD_DIR] [REPETITIONS]
#
# Pairs compared (a ratio above 1 means ombrel is faster):
#   previewImport of the text in memory     vs  Python csv parsing the same text in memory
#   readCsvFile + previewImport of the file  vs  Python opening the file (strict UTF-8) and parsing it
# CPU times are compared, since wall times on a shared machine mostly measure the other processes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
reps=${2:-7}
bench=$build/bin/bench_tools
[ -x "$bench" ] || { echo "missing $bench: build the bench_tools target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
OMBREL_BENCH_CSV=$tmp/export.csv "$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$tmp/cpp.json"
python3 "$here/csv_python.py" "$tmp/export.csv" "$reps" >"$tmp/py.txt"

python3 - "$tmp/cpp.json" "$tmp/py.txt" "$tmp/export.csv" <<'PY'
import json, os, sys
cpp = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        cpp[b["run_name"]] = (b["real_time"] * scale, b["cpu_time"] * scale)
py = {}
for line in open(sys.argv[2]):
    key, *values = line.split()
    py[key] = [float(v) for v in values]
size = os.path.getsize(sys.argv[3]) / 1e6
print(f"export: {int(py['rows'][0]) - 1} data rows, {size:.1f} MB; medians of repeated runs (wall / CPU ms)")
for name, (wall, cpu) in sorted(cpp.items()):
    print(f"  {name:<22} {wall:10.3f} / {cpu:10.3f}")
print(f"  {'python csv, file':<22} {py['file'][0]:10.3f} / {py['file'][1]:10.3f}")
print(f"  {'python csv, in memory':<22} {py['parse'][0]:10.3f} / {py['parse'][1]:10.3f}")
print("ratios (Python CPU time / ombrel CPU time; above 1 = ombrel faster):")
print(f"  previewImport vs csv in memory:        {py['parse'][1] / cpp['BM_PreviewImport'][1]:.2f}")
print(f"  read + previewImport vs csv from file: {py['file'][1] / cpp['BM_ReadAndPreview'][1]:.2f}")
print(f"HealthReport::analyze of 10 000 entries: {cpp['BM_HealthAnalyze'][1]:.2f} ms CPU (frame budget 16 ms)")
print(f"estimateStrength per password: {cpp['BM_EstimateStrength'][1] * 1e6:.0f} ns CPU")
PY

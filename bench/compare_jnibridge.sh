#!/usr/bin/env bash
# The JNI bridge's module lock: C_GetSessionInfo forwarded a million times with and without it,
# in the same run, in alternating batches, printed as a time ratio (with / without; lower is better).
# Floor: at most 1.1 on one thread.
set -euo pipefail
: "${BENCH_BIN:?BENCH_BIN must name the folder holding bench_jnibridge}"
if [ ! -x "$BENCH_BIN/bench_jnibridge" ]; then
  echo "bench_jnibridge was not built (no JDK headers): skipped"
  exit 0
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$BENCH_BIN/bench_jnibridge" --benchmark_filter=Paired --benchmark_format=json >"$json" 2>/dev/null

python3 - "$json" <<'PY'
import json, statistics, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("run_type") == "iteration"]
# Each run is a million calls each way in alternating batches; the median of the five runs.
def median(key):
    return statistics.median(r[key] for r in runs)
before, after, ratio = median("ns_without_lock"), median("ns_with_lock"), median("ratio")
fastest = median("fastest_ratio")
floor = 1.1
verdict = "ok" if ratio <= floor else "TOO SLOW"
print(f"C_GetSessionInfo x 1e6: without lock {before:6.1f} ns  with lock {after:6.1f} ns  "
      f"ratio {ratio:5.3f} (fastest batches {fastest:5.3f}; floor {floor}) {verdict}")
sys.exit(0 if ratio <= floor else 1)
PY

#!/usr/bin/env bash
# The signed-file container on a 1 GiB file beside `openssl dgst -sha1` of the same container, in one
# run: signing on a SoftHSM2 token, and the structure check with the signed part's digest, each as a
# fraction of openssl's throughput (goal: at least 0.9 on the machine as it is, 0.75 under load), and
# the peak resident memory above the process's start (goal: under 32 MiB). BENCH_CONTAINER_RUNS
# (default 3) runs of each; the machine's load (uptime) is printed with each. The file, the token and the container live in a temporary folder that is
# removed afterwards; BENCH_CONTAINER_MIB sets another size.
# Everything is measured twice: on the machine as it is, then while two busy processes keep both
# processors occupied (openssl under the same load in the same run), unless BENCH_CONTAINER_LOAD=0.
# Signing must write the whole container, which openssl dgst does not: a plain `cp` of the same file,
# measured beside it, is the disk's own pace.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding bench_container}"
here=$(cd "$(dirname "$0")" && pwd)
mib=${BENCH_CONTAINER_MIB:-1024}

. "$here/bench_common.sh"
bench_require container openssl softhsm2-util pkcs11-tool python3
bench_card_workspace container
# The busy processes of the loaded run go with the folder.
load_pids=()
trap 'if [ ${#load_pids[@]} -gt 0 ]; then kill "${load_pids[@]}" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export SOFTHSM2_CONF=$work/token/softhsm2.conf
export BENCH_TOKEN_LABEL="Bench Card" BENCH_TOKEN_PIN=1234
export BENCH_CONTAINER_FILE=$work/payload.bin
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$BENCH_CONTAINER_FILE"

measure() {
  local label=$1
  local ours openssl_seconds size copy_seconds
  ours=$("$BENCH_BIN/bench_container" --benchmark_format=json 2>/dev/null)

  # openssl on the container the benchmark wrote, timed the same way: three runs, the mean.
  local container=$work/payload.sgn
  openssl_seconds=$(python3 - "$container" <<'PY'
import subprocess, sys, time
runs = []
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(["openssl", "dgst", "-sha1", sys.argv[1]], check=True, stdout=subprocess.DEVNULL)
    runs.append(time.perf_counter() - start)
print(sum(runs) / len(runs))
PY
)
  size=$(stat -c %s "$container")
  copy_seconds=$(python3 - "$container" "$work/copy.bin" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
subprocess.run(["cp", sys.argv[1], sys.argv[2]], check=True)
print(time.perf_counter() - start)
PY
)
  rm -f "$work/copy.bin"

  python3 - "$size" "$openssl_seconds" "$ours" "$copy_seconds" "$label" <<'PY'
import json, sys
size, seconds, copy, label = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[4]), sys.argv[5]
theirs = size / seconds
rows = {b["name"].split("/")[0]: b for b in json.loads(sys.argv[3])["benchmarks"]}
print("%-30s %12s %14s %7s %6s  %s" % ("%d MiB, %s" % (size >> 20, label), "ours MB/s", "openssl MB/s",
                                        "ratio", "floor", "peak RSS above start"))
failed = False
for name, row_label in (("BM_SignContainer", "signing on SoftHSM2"), ("BM_CheckAndDigest", "structure check + digest")):
    row = rows.get(name)
    if row is None or "bytes_per_second" not in row:
        print("%-30s %12s  %s" % (row_label, "missing", row.get("error_message", "") if row else ""))
        failed = True
        continue
    mine = row["bytes_per_second"]
    ratio = mine / theirs
    peak = row.get("peak_rss_above_start_MiB", float("nan"))
    floor = 0.75 if "busy" in label else 0.9
    ok = ratio >= floor and peak < 32
    failed |= not ok
    print("%-30s %12.1f %14.1f %7.2f %6s  %.1f MiB (%s)" % (row_label, mine / 1e6, theirs / 1e6, ratio, floor,
                                                            peak, "ok" if ok else "BELOW"))
print("%-30s %12.1f %14.1f %7.2f  (a plain file copy: the file system's bound for signing)" % (
    "cp of the container", size / copy / 1e6, theirs / 1e6, size / copy / theirs))
print("container floors (%s): %s" % (label, "BELOW on at least one line" if failed else "all met"))
PY
}

runs=${BENCH_CONTAINER_RUNS:-3}
for run in $(seq "$runs"); do
  echo "load: $(uptime)"
  measure "as it is, run $run"
done
if [ "${BENCH_CONTAINER_LOAD:-1}" != 0 ]; then
  # Two processes that never sleep, one per processor.
  for _ in 1 2; do
    ( while :; do :; done ) &
    load_pids+=($!)
  done
  for run in $(seq "$runs"); do
    echo "load: $(uptime)"
    measure "2 busy processes, run $run"
  done
  kill "${load_pids[@]}"
  wait "${load_pids[@]}" 2>/dev/null || true
  load_pids=()
fi

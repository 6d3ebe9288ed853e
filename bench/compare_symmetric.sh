#!/usr/bin/env bash
# Digests and triple-DES beside the openssl command line, in one run on the same machine: throughput
# on 8 KiB buffers, and our throughput as a fraction of openssl's (higher is better). Floors: SHA-1 and
# MD5 at least 0.5, triple-DES at least 0.7; a line below its floor is marked BELOW.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding bench_symmetric}"
seconds=${BENCH_SECONDS:-2}

ours=$("$BENCH_BIN/bench_symmetric" --benchmark_format=json --benchmark_min_time="${seconds}" 2>/dev/null)

# openssl speed -mr prints "+F:<n>:<name>:<bytes per second>" for the one block size asked for.
openssl_rate() {
  openssl speed -mr -evp "$1" -bytes 8192 -seconds "$seconds" 2>/dev/null | awk -F: '/^\+F:/ { print $4 }'
}
md5=$(openssl_rate md5)
sha1=$(openssl_rate sha1)
des3=$(openssl_rate des-ede3)

python3 - "$md5" "$sha1" "$des3" "$ours" <<'PY'
import json, sys
md5, sha1, des3 = (float(v) for v in sys.argv[1:4])
rates = {b["name"]: b["bytes_per_second"] for b in json.loads(sys.argv[4])["benchmarks"] if "bytes_per_second" in b}
rows = [
    ("MD5", "BM_MD5", md5, 0.5),
    ("SHA-1", "BM_SHA1", sha1, 0.5),
    ("SHA-1 (portable path)", "BM_SHA1_Portable", sha1, None),
    ("triple-DES encrypt", "BM_DES3Encrypt", des3, 0.7),
    ("triple-DES decrypt", "BM_DES3Decrypt", des3, 0.7),
]
failed = False
print("%-24s %14s %14s %7s  %s" % ("8 KiB buffers", "ours MB/s", "openssl MB/s", "ratio", "floor"))
for label, name, theirs, floor in rows:
    mine = rates.get(name)
    if mine is None:
        print("%-24s %14s" % (label, "missing"))
        failed = True
        continue
    ratio = mine / theirs
    verdict = "" if floor is None else ("%.1f %s" % (floor, "ok" if ratio >= floor else "BELOW"))
    failed |= floor is not None and ratio < floor
    print("%-24s %14.1f %14.1f %7.2f  %s" % (label, mine / 1e6, theirs / 1e6, ratio, verdict))
# Reported, not fatal: run.sh goes on to the other comparisons either way.
print("symmetric floors: " + ("BELOW on at least one line" if failed else "all met"))
PY

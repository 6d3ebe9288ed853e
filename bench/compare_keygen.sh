#!/usr/bin/env bash
# Key-pair generation, 1024 and 2048 bits: the median of several of our runs beside the median of as
# many `openssl genrsa` runs, in the same run on the same machine, as time ratios (ours / openssl;
# lower is better). openssl's figure includes starting the process (a few milliseconds). Then
# X509CheckCert on a 2048-bit chain beside openssl's RSA-2048 verify (`openssl speed`): the check is
# one public-key operation plus SHA-1 over the signed part.
set -euo pipefail
: "${BENCH_BIN:?BENCH_BIN must name the folder holding bench_keygen}"
runs=15  # as many openssl runs as bench_keygen repeats each size

ours_json=$(mktemp)
trap 'rm -f "$ours_json"' EXIT
"$BENCH_BIN/bench_keygen" --benchmark_format=json >"$ours_json" 2>/dev/null
verify_line=$(openssl speed -seconds 2 -mr rsa2048 2>/dev/null | grep '^+F2:' | tail -1)

python3 - "$ours_json" "$runs" "$verify_line" <<'PY'
import json, statistics, subprocess, sys, time
ours = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
runs = int(sys.argv[2])
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def ours_ms(name):
    b = ours.get(name) or next(v for k, v in ours.items() if k.startswith(name) and k.endswith("_median"))
    return b["real_time"] * scale[b["time_unit"]]

def openssl_genrsa_ms(bits):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(["openssl", "genrsa", str(bits)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.monotonic() - start) * 1e3)
    return statistics.median(times)

for bits in (1024, 2048):
    mine = ours_ms(f"BM_GenerateKeys/{bits}/")
    theirs = openssl_genrsa_ms(bits)
    print(f"key generation {bits}: ours {mine:8.1f} ms  openssl genrsa {theirs:8.1f} ms  "
          f"ratio {mine / theirs:5.2f}x  (medians of {runs})")

fields = sys.argv[3].split(":")
if len(fields) > 4:
    verify_us = 1e6 / float(fields[4])
    check_us = ours_ms("BM_CheckCert2048") * 1e3
    print(f"X509CheckCert 2048: ours {check_us:8.1f} us  openssl RSA-2048 verify {verify_us:8.1f} us  "
          f"ratio {check_us / verify_us:5.2f}x")
    chain_us = ours_ms("BM_ChainFromPKCS7_2048") * 1e3
    print(f"X509ExtractFromPKCS7, 3 x 2048 chain: ours {chain_us:8.1f} us")
PY

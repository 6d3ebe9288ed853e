#!/usr/bin/env bash
# RSA-2048 private (sign) and public (verify) operations: our library against `openssl speed` in the
# same run, printed as time ratios (ours / openssl; lower is better).
# Floors: private at most 7x openssl's time (constant time, blinded, checked with the public
# exponent), public at most 10x.
set -euo pipefail
: "${BENCH_BIN:?BENCH_BIN must name the folder holding bench_rsa}"
seconds=${BENCH_SECONDS:-3}

ours_json=$(mktemp)
trap 'rm -f "$ours_json"' EXIT
"$BENCH_BIN/bench_rsa" --benchmark_filter='/2048$' --benchmark_min_time="$seconds" \
  --benchmark_format=json >"$ours_json" 2>/dev/null

# -mr prints "+F2:<index>:<bits>:<signs per second>:<verifies per second>".
openssl_line=$(openssl speed -seconds "$seconds" -mr rsa2048 2>/dev/null | grep '^+F2:' | tail -1)

python3 - "$ours_json" "$openssl_line" <<'EOF'
import json, sys
ours = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
fields = sys.argv[2].split(":")
openssl_private_us = 1e6 / float(fields[3])
openssl_public_us = 1e6 / float(fields[4])
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

def ours_us(name):
    b = ours[name]
    return b["cpu_time"] * scale[b["time_unit"]]

status = 0
for label, name, theirs, floor in (("private", "BM_RsaPrivate/2048", openssl_private_us, 7.0),
                                   ("public", "BM_RsaPublic/2048", openssl_public_us, 10.0)):
    mine = ours_us(name)
    ratio = mine / theirs
    verdict = "ok" if ratio <= floor else "TOO SLOW"
    if ratio > floor:
        status = 1
    print(f"RSA-2048 {label:7s}: ours {mine:9.1f} us  openssl {theirs:9.1f} us  "
          f"ratio {ratio:5.2f}x (floor {floor:.0f}x) {verdict}")
sys.exit(status)
EOF

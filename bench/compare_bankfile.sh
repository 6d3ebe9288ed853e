#!/usr/bin/env bash
# Large bank files verified end to end, each beside the openssl command that does the heavy part of the
# same work, in one run on the same machine:
#   - an ".ENC" file (a ZIP archive holding a signed container: the key unwrapped on a SoftHSM2 token,
#     triple-DES decryption, unpacking, verification, the carried file written) beside
#     `openssl enc -d -des-ede3` of its ciphertext alone, at each size of BANK_BENCH_SIZES (MiB,
#     default "200 1024"): wall time and peak resident memory, ours as a multiple of openssl's (goal:
#     time at most 1.0, memory under 32 MiB);
#   - the plain ".SGN" container of the largest size (one pass: read once, hashed while its carried
#     file is written, verified) beside `openssl dgst -sha1` of it: throughput, ours as a fraction of
#     openssl's (goal: at least 0.85), and peak resident memory (goal: under 32 MiB).
# Each command runs BANK_BENCH_RUNS times (default 3). Beside them, as the disk's own pace, a plain
# `cp` of the same input: the run writes what it carries once, which openssl never does.
# The machine's load (uptime) is printed first: on a shared machine the ratios say more than the times.
# The inputs are made in /tmp and removed afterwards.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding bench_bankfile}"
here=$(cd "$(dirname "$0")/.." && pwd)
sizes=${BANK_BENCH_SIZES:-200 1024}
runs=${BANK_BENCH_RUNS:-3}

. "$here/bench/bench_common.sh"
bench_require "bank file" openssl zip softhsm2-util pkcs11-tool python3 /usr/bin/time
bench_card_workspace bank
mkdir -p "$work/program/cacert" "$work/output" "$work/temp"
cp "$work/pki/cacert/RootCA.crt" "$work/pki/cacert/sgn.p7c" "$work/program/cacert/"

echo "load: $(uptime)"
largest=0
for mib in $sizes; do
  [ "$mib" -gt "$largest" ] && largest=$mib
done

for mib in $sizes; do
  rm -rf "$work/bank" && mkdir -p "$work/bank"
  "$here/tests/bankfile/make_bank_files.sh" --big "$mib" "$work/pki" "$work/bank"
  sgn=0
  [ "$mib" = "$largest" ] && sgn=1
  # Each command runs as a child of python, which reads its wall time and its peak resident size.
  python3 - "$work" "$BENCH_BIN/bench_bankfile" "$runs" "$sgn" <<'PY'
import json, os, statistics, subprocess, sys, time
work, bench, runs, sgn = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
bank = os.path.join(work, "bank")

def run(argv, env=None):
    # GNU time reports the peak of the command alone: a child forked from python itself would count
    # python's own pages, which it holds until its exec.
    peak_file = os.path.join(work, "peak.txt")
    start = time.monotonic()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if child.returncode != 0:
        sys.exit("%s failed" % argv[0])
    peak_kib = int(open(peak_file).read().split()[-1])
    return seconds, peak_kib / 1024.0, child.stdout

def ours(input_path, carried):
    env = dict(os.environ,
               SOFTHSM2_CONF=os.path.join(work, "token", "softhsm2.conf"),
               TMPDIR=os.path.join(work, "temp"),
               BANK_BENCH_INPUT=input_path,
               BANK_BENCH_PROGRAM=os.path.join(work, "program") + "/",
               BANK_BENCH_OUTPUT=os.path.join(work, "output") + "/",
               BANK_BENCH_LABEL="Bench Card")
    _, peak, out = run([bench, "--benchmark_format=json"], env)
    result = json.loads(out)["benchmarks"][0]
    if result.get("error_occurred"):
        sys.exit("bank file: FAILED: " + result.get("error_message", "?"))
    written = os.path.join(work, "output", carried)
    same = subprocess.run(["cmp", "-s", written, os.path.join(bank, "velik.bin")]).returncode == 0
    os.remove(written)
    if not same:
        sys.exit("bank file: the written file differs from the bank's original")
    leftovers = os.listdir(os.path.join(work, "temp"))
    if any(name.startswith("SGN") for name in leftovers):
        sys.exit("bank file: the run left %s in the temporary folder" % leftovers)
    return result["real_time"], peak  # seconds: the benchmark's unit

def cp_reference(path):
    # The disk's own pace: a plain cp of the same file on the same file system.
    copy = os.path.join(work, "output", "cp.bin")
    start = time.monotonic()
    subprocess.run(["cp", path, copy], check=True)
    seconds = time.monotonic() - start
    os.remove(copy)
    return seconds

enc = os.path.join(bank, "Velik_txt.ENC")
size = os.path.getsize(enc)
key = open(os.path.join(bank, "Velik.key")).read().strip()
cipher = os.path.join(bank, "Velik.cipher")
print("%d MiB .ENC (%d bytes)" % (size >> 20, size))
print("  %-4s %12s %10s %14s %10s %8s %8s %8s" % ("run", "ours s", "ours MiB", "openssl s", "openssl MiB", "time",
                                                  "memory", "cp s"))
ratios = []
for i in range(runs):
    o_sec, o_mib, _ = run(["openssl", "enc", "-d", "-des-ede3", "-K", key, "-nosalt", "-in", cipher,
                           "-out", os.path.join(work, "openssl.out")])
    os.remove(os.path.join(work, "openssl.out"))
    b_sec, b_mib = ours(enc, "Velik.txt")
    c_sec = cp_reference(enc)
    ratios.append(b_sec / o_sec)
    print("  %-4d %12.2f %10.1f %14.2f %10.1f %8.2f %8.2f %8.2f" % (i + 1, b_sec, b_mib, o_sec, o_mib, b_sec / o_sec,
                                                                b_mib / o_mib, c_sec))
print("  median time ratio %.2f (goal at most 0.8, memory under 32 MiB)" % statistics.median(ratios))

if sgn:
    container = os.path.join(bank, "Velik_txt.SGN")
    csize = os.path.getsize(container)
    print("%d MiB .SGN (%d bytes)" % (csize >> 20, csize))
    print("  %-4s %12s %10s %14s %8s %10s %8s" % ("run", "ours MB/s", "ours MiB", "openssl MB/s", "ratio", "cp MB/s",
                                                  "vs cp"))
    ratios = []
    for i in range(runs):
        o_sec, _, _ = run(["openssl", "dgst", "-sha1", container])
        b_sec, b_mib = ours(container, "Velik.txt")
        c_sec = cp_reference(container)
        ratios.append(o_sec / b_sec)
        print("  %-4d %12.1f %10.1f %14.1f %8.2f %10.1f %8.2f" % (i + 1, csize / b_sec / 1e6, b_mib, csize / o_sec / 1e6,
                                                               o_sec / b_sec, csize / c_sec / 1e6, c_sec / b_sec))
    print("  median throughput ratio %.2f (goal at least 0.85, memory under 32 MiB)" % statistics.median(ratios))
PY
done

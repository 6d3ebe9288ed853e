#!/usr/bin/env bash
# One 200 MiB encrypted bank file (a ZIP archive holding a signed container) verified end to end —
# the key unwrapped on a SoftHSM2 token, triple-DES decryption, unpacking, verification, writing the
# carried file — beside `openssl enc -d -des-ede3` of the same ciphertext, in one run on the same
# machine. Prints wall time and peak memory of both and our figures as multiples of openssl's (lower is
# better). The inputs are made in /tmp and removed afterwards. BANK_BENCH_MIB changes the size.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding bench_bankfile}"
here=$(cd "$(dirname "$0")/.." && pwd)
mib=${BANK_BENCH_MIB:-200}

for tool in openssl zip softhsm2-util pkcs11-tool python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "bank file: skipped, $tool is not installed"
    exit 0
  fi
done

work=$(mktemp -d /tmp/pelorin-bench-bank.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$here/tests/fixtures/make_test_pki.sh" "$work/pki" >/dev/null
TOKEN_LABEL="Bench Card" "$here/tests/fixtures/softhsm_token.sh" "$work/token" "$work/pki" >/dev/null
"$here/tests/bankfile/make_bank_files.sh" --big "$mib" "$work/pki" "$work/bank"
mkdir -p "$work/program/cacert" "$work/output" "$work/temp"
cp "$work/pki/cacert/RootCA.crt" "$work/pki/cacert/sgn.p7c" "$work/program/cacert/"

# Each command runs as a child of python, which reads its wall time and its peak resident size.
python3 - "$work" "$BENCH_BIN/bench_bankfile" <<'PY'
import json, os, subprocess, sys, time
work, bench = sys.argv[1], sys.argv[2]

def run(argv, env=None):
    # os.wait4 gives the resource use of that one child, so each figure is its own command's.
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed with %d" % (argv[0], child.returncode))
    return seconds, usage.ru_maxrss / 1024.0, out

key = open(os.path.join(work, "bank", "Velik.key")).read().strip()
cipher = os.path.join(work, "bank", "Velik.cipher")
size = os.path.getsize(os.path.join(work, "bank", "Velik_txt.ENC"))
o_sec, o_mib, _ = run(["openssl", "enc", "-d", "-des-ede3", "-K", key, "-nosalt", "-in", cipher,
                          "-out", os.path.join(work, "openssl.out")])
os.remove(os.path.join(work, "openssl.out"))

env = dict(os.environ,
           SOFTHSM2_CONF=os.path.join(work, "token", "softhsm2.conf"),
           TMPDIR=os.path.join(work, "temp"),
           BANK_BENCH_INPUT=os.path.join(work, "bank", "Velik_txt.ENC"),
           BANK_BENCH_PROGRAM=os.path.join(work, "program") + "/",
           BANK_BENCH_OUTPUT=os.path.join(work, "output") + "/",
           BANK_BENCH_LABEL="Bench Card")
b_sec, b_mib, out = run([bench, "--benchmark_format=json"], env)
result = json.loads(out)["benchmarks"][0]
if result.get("error_occurred"):
    print("bank file: FAILED: " + result.get("error_message", "?"))
    sys.exit(1)
ours = result["real_time"]  # seconds: the benchmark's unit
written = open(os.path.join(work, "output", "Velik.txt"), "rb").read() == open(os.path.join(work, "bank", "velik.bin"), "rb").read()

print("%-44s %10s %12s" % ("%d MiB .ENC (%d bytes)" % (size >> 20, size), "seconds", "peak MiB"))
print("%-44s %10.2f %12.1f" % ("ours: decrypt, unzip, verify, write", ours, b_mib))
print("%-44s %10.2f %12.1f" % ("openssl enc -d -des-ede3 (decrypt only)", o_sec, o_mib))
print("%-44s %10.2f %12.2f" % ("ratio ours / openssl", ours / o_sec, b_mib / o_mib))
print("output equals the bank's original: " + ("yes" if written else "NO"))
PY

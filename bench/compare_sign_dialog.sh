#!/usr/bin/env bash
# Signing a 1 GiB file through the signing dialog (its progress window shown, events pumped between
# blocks) beside the container benchmark's signing (bench_container, BM_SignContainer), in one run on
# one SoftHSM2 token: the dialog's throughput as a fraction of the benchmark's (floor 0.9). The
# writer called directly in the dialog's own process is printed too, for reference. The file, the
# token and the containers live in a temporary folder removed afterwards; BENCH_CONTAINER_MIB sets
# another size.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding bench_container and bench_sign_dialog}"
here=$(cd "$(dirname "$0")" && pwd)
mib=${BENCH_CONTAINER_MIB:-1024}

. "$here/bench_common.sh"
bench_require "sign dialog" openssl softhsm2-util pkcs11-tool python3
bench_card_workspace sign-dialog
export SOFTHSM2_CONF=$work/token/softhsm2.conf
export BENCH_TOKEN_LABEL="Bench Card" BENCH_TOKEN_PIN=1234
export BENCH_CONTAINER_FILE=$work/payload.bin
export PELORIN_USER_SETTINGS=$work/user.ini PELORIN_MACHINE_SETTINGS=$work/machine.ini
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$BENCH_CONTAINER_FILE"

container=$("$BENCH_BIN/bench_container" --benchmark_filter=BM_SignContainer --benchmark_format=json 2>/dev/null)
dialog=$("$BENCH_BIN/bench_sign_dialog" --benchmark_format=json 2>/dev/null)

python3 - "$container" "$dialog" "$mib" <<'PY'
import json, sys
def rates(text, name):
    return [b["bytes_per_second"] for b in json.loads(text)["benchmarks"]
            if b["name"].split("/")[0] == name and "bytes_per_second" in b]
bench = rates(sys.argv[1], "BM_SignContainer")
direct = rates(sys.argv[2], "BM_SignDirect")
dialog = rates(sys.argv[2], "BM_SignThroughDialog")
if not bench or not dialog:
    print("sign dialog: a benchmark is missing"); sys.exit(1)
mean = lambda xs: sum(xs) / len(xs)
ratio = mean(dialog) / mean(bench)
print("%-40s %10s" % ("%s MiB signed on SoftHSM2" % sys.argv[3], "MB/s"))
print("%-40s %10.1f  (runs: %s)" % ("container benchmark (BM_SignContainer)", mean(bench) / 1e6,
                                     ", ".join("%.1f" % (x / 1e6) for x in bench)))
if direct:
    print("%-40s %10.1f  (runs: %s)" % ("writer direct, dialog's process", mean(direct) / 1e6,
                                         ", ".join("%.1f" % (x / 1e6) for x in direct)))
print("%-40s %10.1f  (runs: %s)" % ("through the dialog, progress shown", mean(dialog) / 1e6,
                                     ", ".join("%.1f" % (x / 1e6) for x in dialog)))
print("dialog / container benchmark: %.3f (floor 0.9) %s" % (ratio, "ok" if ratio >= 0.9 else "BELOW"))
if direct:
    print("dialog / writer direct in the same process: %.3f" % (mean(dialog) / mean(direct)))
PY

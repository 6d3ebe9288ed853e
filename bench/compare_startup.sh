#!/usr/bin/env bash
# The program's start, in one run on the same machine:
#   - the windowless mode verifying a 1 MiB ".ENC" bank file (SoftHSM2, the PIN through PELORIN_PIN_FD)
#     as a whole process, beside the openssl processes that do the same cryptography: `openssl enc -d
#     -des-ede3` of the ciphertext and `openssl dgst -sha1 -verify` of the container's signed part;
#   - the time from starting the program to its main window on screen (SoftHSM2 bound, readers listed),
#     beside a bare Qt Widgets program showing an empty window (both under QT_QPA_PLATFORM, offscreen
#     unless set).
# Each is run BENCH_STARTUP_RUNS times (default 10); medians and their ratios are printed.
set -euo pipefail
: "${BENCH_BIN:?set BENCH_BIN to the folder holding startup_probe, pelorin and libvelmorsa.so}"
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_STARTUP_RUNS:-10}
. "$here/bench/bench_common.sh"
bench_require startup openssl zip softhsm2-util pkcs11-tool python3
bench_card_workspace startup
"$here/tests/bankfile/make_bank_files.sh" --big 1 "$work/pki" "$work/bank"
mkdir -p "$work/program/cacert" "$work/output" "$work/temp" "$work/runtime"
chmod 700 "$work/temp" "$work/runtime"
cp "$BENCH_BIN/pelorin" "$BENCH_BIN/libvelmorsa.so" "$BENCH_BIN/startup_probe" "$work/program/"
cp "$work/pki/cacert/RootCA.crt" "$work/pki/cacert/sgn.p7c" "$work/program/cacert/"
printf '[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\nALL_DLL=dll=/usr/lib/softhsm/libsofthsm2.so\n' > "$work/user.ini"
openssl x509 -in "$work/pki/bank.crt.pem" -pubkey -noout > "$work/bank.pub.pem"

python3 - "$work" "$runs" <<'PY'
import os, re, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
bank, program = os.path.join(work, "bank"), os.path.join(work, "program")
env = dict(os.environ, PELORIN_USER_SETTINGS=os.path.join(work, "user.ini"),
           PELORIN_MACHINE_SETTINGS=os.path.join(work, "machine.ini"),
           SOFTHSM2_CONF=os.path.join(work, "token", "softhsm2.conf"), TMPDIR=os.path.join(work, "temp"),
           XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
env.setdefault("QT_QPA_PLATFORM", "offscreen")

# The container's signed part and signature, for openssl dgst -verify.
container = open(os.path.join(bank, "Velik_txt.SGN"), "rb").read()
start = container.index(b"<TimeStamp>")
end = container.rindex(b"</File>") + 7
open(os.path.join(work, "signed.bin"), "wb").write(container[start:end])
signature = re.search(rb"<Sign>\r\n([0-9A-F]+)\r\n</Sign>", container).group(1)
open(os.path.join(work, "signature.bin"), "wb").write(bytes.fromhex(signature.decode()))
key = open(os.path.join(bank, "Velik.key")).read().strip()

def timed(argv, **kw):
    begin = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.monotonic() - begin

def windowless():
    pin_read, pin_write = os.pipe()
    os.write(pin_write, b"1234\n")
    os.close(pin_write)
    try:
        return timed([os.path.join(program, "pelorin"), "-i" + os.path.join(bank, "Velik_txt.ENC"),
                      "-o" + os.path.join(work, "output"), "-l"],
                     env=dict(env, PELORIN_PIN_FD=str(pin_read)), pass_fds=(pin_read,))
    finally:
        os.close(pin_read)

def openssl():
    return (timed(["openssl", "enc", "-d", "-des-ede3", "-K", key, "-nosalt",
                   "-in", os.path.join(bank, "Velik.cipher"), "-out", os.path.join(work, "plain.bin")]) +
            timed(["openssl", "dgst", "-sha1", "-verify", os.path.join(work, "bank.pub.pem"),
                   "-signature", os.path.join(work, "signature.bin"), os.path.join(work, "signed.bin")]))

def first_window(mode):
    begin = time.monotonic()
    child = subprocess.Popen([os.path.join(program, "startup_probe")] + ([mode] if mode else []), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = child.stdout.readline()
    shown = time.monotonic() - begin
    child.wait()
    if line.strip() != b"shown":
        sys.exit("startup_probe %s showed no window" % mode)
    return shown

ours = [windowless() for _ in range(runs)]
log = open(os.path.join(program, "pelorin.log"), encoding="utf-8", newline="").read().split("\r\n")
if not all(line.startswith("+") for line in log if line):
    sys.exit("the windowless mode did not verify the file: %s" % log)
theirs = [openssl() for _ in range(runs)]
pelorin = [first_window("") for _ in range(runs)]
bare = [first_window("bare") for _ in range(runs)]

def row(label, values):
    print("%-58s %8.1f ms" % (label, statistics.median(values) * 1000))
print("median of %d runs" % runs)
row("windowless pelorin, 1 MiB .ENC (process)", ours)
row("openssl enc -d -des-ede3 + openssl dgst -sha1 -verify", theirs)
print("%-58s %8.2f" % ("ratio", statistics.median(ours) / statistics.median(theirs)))
row("pelorin to its main window (SoftHSM2 bound, readers listed)", pelorin)
row("bare Qt Widgets program to an empty window", bare)
print("%-58s %8.2f" % ("ratio", statistics.median(pelorin) / statistics.median(bare)))
PY

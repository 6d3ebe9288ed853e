#!/usr/bin/env bash
# Builds the program and takes it through its main job on a demo made on the spot, all of it inside
# build/pelorin-demo/ (made afresh on every run, so running this twice works):
#
#   a demo PKI made with openssl (root, intermediate, the bank's certificate, the user's key), the
#   demo trust files, a demo card (a SoftHSM2 token with its own configuration holding the user's key
#   and certificate), demo bank files (".ENC" holding a ZIP, ".SGN") and a demo payment batch;
#   the program installed into build/pelorin-demo/install (as a package installs it into /usr);
#   the windowless mode on the bank files, with the PIN through PELORIN_PIN_FD;
#   the payment batch signed on the demo card with pelorin-cli, its signers shown, and the container
#   checked with openssl alone;
#   with a display, the main window on the demo card.
#
# The user's own settings files are never read or written: PELORIN_USER_SETTINGS and
# PELORIN_MACHINE_SETTINGS name the demo's, and the run log goes to the demo's state folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
./scripts/setup.sh

# PELORIN_BUILD: another build folder (an engineer's own); the demo is made inside it.
build=${PELORIN_BUILD:-$top/build}
demo=$build/pelorin-demo
pin=4711
label="Pelorin Demo"
softhsm=/usr/lib/softhsm/libsofthsm2.so

say() { printf '\n== %s\n' "$*"; }

say "Building the program (log: build/run-build.log)"
SECONDS=0
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$(nproc)" --target pelorin pelorin-cli velmorsa zentarikon pelorin_documents; } \
       >"$build/run-build.log" 2>&1; then
    tail -30 "$build/run-build.log"
    exit 1
fi
echo "built in ${SECONDS} s"

say "Making the demo in $demo"
rm -rf "$demo"
mkdir -p "$demo"/{inbox,output,batch,settings,state,check}
tests/fixtures/make_test_pki.sh "$demo/pki" >/dev/null
TOKEN_LABEL="$label" USER_PIN=$pin tests/fixtures/softhsm_token.sh "$demo/card" "$demo/pki" >/dev/null
export SOFTHSM2_CONF=$demo/card/softhsm2.conf
tests/bankfile/make_bank_files.sh "$demo/pki" "$demo/bank" >/dev/null
cp "$demo/bank/Izvod_txt.SGN" "$demo/bank/Paket_xml.ENC" "$demo/inbox/"
echo "demo PKI:   $demo/pki (root, intermediate and bank certificates; the user's key and certificate)"
echo "demo card:  SoftHSM2 token \"$label\" in $demo/card (SOFTHSM2_CONF=$SOFTHSM2_CONF)"
echo "bank files: $demo/inbox: Izvod_txt.SGN (signed), Paket_xml.ENC (a ZIP, signed and encrypted for the card)"

# The program as installed, its trust folder holding the demo bank's trust files.
cmake --install "$build" --prefix "$demo/install" >/dev/null
cp "$demo/pki/cacert/RootCA.crt" "$demo/pki/cacert/sgn.p7c" "$demo/install/lib/pelorin/cacert/"
pelorin=$demo/install/bin/pelorin
cli=$demo/install/bin/pelorin-cli
echo "program:    $pelorin -> $(readlink "$pelorin"), trust files in $demo/install/lib/pelorin/cacert"
echo "command:    $cli -> $(readlink "$cli")"

# The demo's own settings: the demo card's module only, and the one-file mode's output folder.
export PELORIN_USER_SETTINGS=$demo/settings/user.ini
export PELORIN_MACHINE_SETTINGS=$demo/settings/machine.ini
export XDG_STATE_HOME=$demo/state
printf '[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\nALL_DLL=dll=%s,type=sc,typeDesc=Demo kartica (SoftHSM2),vendor=SoftHSM2\n' \
    "$softhsm" >"$PELORIN_USER_SETTINGS"
printf '[SOFTWARE\\ZazudArer\\Pelorin]\nFileSignOutDir=%s/output/\n' "$demo" >"$PELORIN_MACHINE_SETTINGS"
echo "settings:   $PELORIN_USER_SETTINGS, $PELORIN_MACHINE_SETTINGS (yours are not touched)"

say "Verifying and opening the bank files without windows"
echo "\$ PELORIN_PIN_FD=3 pelorin -i$demo/inbox -o$demo/output -l 3<<<PIN"
set +e
PELORIN_PIN_FD=3 "$pelorin" "-i$demo/inbox" "-o$demo/output" -l 3<<<"$pin"
status=$?
set -e
echo "exit status $status (0: every file verified)"
echo "run log $demo/state/pelorin/pelorin.log:"
sed 's/\r$//; s/^/  /' "$demo/state/pelorin/pelorin.log"
echo "written to $demo/output:"
(cd "$demo/output" && ls -l | sed '1d; s/^/  /')
cmp -s "$demo/output/Izvod.txt" "$demo/bank/izvod.txt" && cmp -s "$demo/output/Paket.xml" "$demo/bank/izvod.xml" &&
    echo "both are byte for byte what the bank signed"
[ "$status" -eq 0 ]

say "Signing a payment batch with the demo card"
batch=$demo/batch/ZN_demo.txt
# Two orders of one payer, 250-character records in code page 1250.
python3 - "$batch" <<'PY'
import sys
def record(kind, fields):
    line = [" "] * 249 + [kind]
    for position, text in fields:
        line[position - 1:position - 1 + len(text)] = text
    return "".join(line)
orders = [("Vodovod d.o.o.", "Zagreb", "Račun 2026-117 za vodu", 12345, "2402006", "1100001111"),
          ("Elektra Čakovec", "Čakovec", "Struja za studeni", 67800, "2360000", "1100002222")]
lines = [record("0", [(1, "ZN001"), (19, "DEMO d.o.o."), (98, "701"), (242, "13122026")]),
         record("9", [(19, "DEMO d.o.o."), (69, "Zagreb"), (79, "%15d" % sum(o[3] for o in orders)),
                      (94, "%5d" % len(orders)), (99, "2484008"), (106, "1100012345"), (124, "15122026")])]
for name, seat, purpose, amount, bank, account in orders:
    lines.append(record("1", [(19, name), (69, seat), (79, "HR"), (81, "00"), (103, purpose),
                              (145, "%13d" % amount), (158, "HR"), (160, "01-2026"), (182, bank),
                              (189, account), (207, "1")]))
with open(sys.argv[1], "wb") as out:
    out.write("".join(line + "\r\n" for line in lines).encode("cp1250"))
PY
echo "\$ PELORIN_PIN_FD=3 pelorin-cli sign --token \"$label\" $batch 3<<<PIN"
PELORIN_PIN_FD=3 "$cli" sign --token "$label" "$batch" 3<<<"$pin" | sed 's/^/  /'
container=${batch%.*}.sgn
echo "signed container: $container"

say "Who signed it"
echo "\$ pelorin-cli signers $container"
"$cli" signers "$container" | sed 's/^/  /'

say "Checking the container with openssl alone"
tests/container/verify_container.sh "$container" "$demo/check" | sed 's/^/  /'
openssl x509 -inform DER -in "$demo/check/cert0.der" -out "$demo/check/signer.pem"
openssl verify -CAfile "$demo/pki/root.crt.pem" -untrusted "$demo/pki/inter.crt.pem" "$demo/check/signer.pem" | sed 's/^/  /'
openssl x509 -in "$demo/check/signer.pem" -noout -subject | sed 's/^/  signer: /'

say "Done"
cat <<EOF
bank files in:     $demo/inbox
their contents:    $demo/output
run log:           $demo/state/pelorin/pelorin.log
payment batch:     $batch
signed batch:      $container
demo card PIN:     $pin
EOF

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    say "Opening the main window on the demo card (PIN $pin); close it to end"
    exec "$pelorin"
else
    cat <<EOF

No display: to open the main window on the demo card later, run with a display
  SOFTHSM2_CONF=$SOFTHSM2_CONF PELORIN_USER_SETTINGS=$PELORIN_USER_SETTINGS \\
  PELORIN_MACHINE_SETTINGS=$PELORIN_MACHINE_SETTINGS XDG_STATE_HOME=$XDG_STATE_HOME $pelorin
and log in with the PIN $pin.
EOF
fi

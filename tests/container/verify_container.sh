#!/bin/bash
# Checks every signature of a FileUpload container with the openssl command line alone:
#   verify_container.sh CONTAINER WORK_FOLDER
# The signed part (first "<TimeStamp>" through the last "</File>") and each signer's certificate and
# signature (hexadecimal between their tags) are cut out with a few lines of python3; openssl takes the
# public key from each certificate and verifies the SHA-1 signature. Prints one line per signer
# ("Verified OK" or openssl's complaint) and "signers=N"; exits non-zero when any signer fails.
set -uo pipefail
container=$1
work=$2
mkdir -p "$work"
python3 - "$container" "$work" <<'PY' || exit 2
import re, sys
data = open(sys.argv[1], 'rb').read()
work = sys.argv[2]
start = data.index(b'<TimeStamp>')
end = data.rindex(b'</File>') + len(b'</File>')
open(work + '/signed.bin', 'wb').write(data[start:end])
signers = re.findall(rb'<Signer>\r\n<Certificate>\r\n([0-9A-F]*)\r\n</Certificate>\r\n<Sign>\r\n([0-9A-F]*)\r\n</Sign>\r\n</Signer>',
                     data[end:])
for i, (cert, sign) in enumerate(signers):
    open('%s/cert%d.der' % (work, i), 'wb').write(bytes.fromhex(cert.decode()))
    open('%s/sign%d.bin' % (work, i), 'wb').write(bytes.fromhex(sign.decode()))
open(work + '/count', 'w').write(str(len(signers)))
PY
count=$(cat "$work/count")
status=0
for ((i = 0; i < count; i++)); do
    openssl x509 -inform DER -in "$work/cert$i.der" -pubkey -noout > "$work/pub$i.pem" || status=1
    openssl dgst -sha1 -verify "$work/pub$i.pem" -signature "$work/sign$i.bin" "$work/signed.bin" || status=1
done
echo "signers=$count"
[ "$count" -gt 0 ] || status=1
exit $status

#!/bin/bash
# Plays the bank: writes FileUpload containers byte by byte, signs their signed part with the bank's
# key, packs some into ZIP archives and encrypts some for a user's card, with the openssl command line
# and zip only (nothing of ours).
#
#   make_bank_files.sh PKI_FOLDER OUTPUT_FOLDER
#   make_bank_files.sh --big MIB PKI_FOLDER OUTPUT_FOLDER     (benchmark input, see below)
#
# PKI_FOLDER is what tests/fixtures/make_test_pki.sh made. Files written into OUTPUT_FOLDER:
#
#   izvod.txt, izvod.xml        the carried files (izvod.xml is above 200 KiB, so it spans blocks)
#   Izvod_txt.SGN               plain container of izvod.txt
#   Izvod_xml.SGN               plain container of izvod.xml
#   Dugi_txt.SGN                plain container of dugi.bin, 3.5 MiB of random bytes: several blocks of a
#                               pass over the file
#   Paket_txt.SGN               ZIP archive whose first entry is a container of izvod.txt
#   Izvod_txt.ENC               container of izvod.txt, encrypted for "user"
#   Paket_xml.ENC               ZIP archive holding a container of izvod.xml, encrypted for "user"
#   Tudji_txt.ENC               container encrypted for "user2" (another card)
#   Kratki_txt.ENC              a 16-byte key wrapped instead of 24 (too short for triple-DES)
#   Krnji_txt.ENC               ciphertext whose length is no multiple of 8
#   Izvod.SGN                   container of izvod.txt under a name that says nothing of the type
#   Promijenjen_txt.SGN         the file part altered after signing
#   Korisnik_txt.SGN            signed with the user's key and carrying the user's certificate (a good
#                               chain, but not the bank's end-entity certificate)
#   HexCert_txt.SGN             a pair of the certificate's hexadecimal is "G0"
#   HexSign_txt.SGN             a pair of the signature's hexadecimal is "0Z"
#   NeparanCert_txt.SGN         the certificate's hexadecimal has a lone last digit
#   KrnjiCert_txt.SGN           the certificate cut after 100 bytes: its DER length claims more
#   Sha256_txt.SGN              signed with SHA-256: the signature block is a 51-byte DigestInfo
#   GoliSazetak_txt.SGN         the signature block is the bare 20-byte SHA-1 digest
#   KriviPrefiks_txt.SGN        a 35-byte block with the right digest behind a wrong DigestInfo prefix
#   DugiBlok_txt.SGN            a 60-byte block that ends in the right digest
#   padNN.ENC, padNN.plain      (NN = 05, 00, 09) 24 plain bytes ending in byte NN, encrypted without
#                               padding; padNN.plain is the plain text
#   cacert_not_self_signed/     trust folder whose RootCA.crt is the intermediate (not self-signed)
#   cacert_other_root/          trust folder whose RootCA.crt is an unrelated root
#   cacert_wrong_link/          trust folder whose bundle holds an intermediate of the right name but
#                               another key: the bank's certificate does not verify under it
#   Uporaba_txt.SGN, cacert_uporaba/   signed with the bank's key under a certificate whose key usage is
#                               keyEncipherment alone; its trust folder's bundle holds that certificate
#   NijeCa_txt.SGN, cacert_nije_ca/    the bank's certificate issued by an intermediate that is no CA
#                               (basicConstraints CA:FALSE), itself issued by the root
#   Istekao_txt.SGN, cacert_istekao/   the bank's certificate valid from 1.1.2000 to 31.12.2001 only
#   des_keys.txt                "file=hex key" of every .ENC
#
# With --big MIB only the benchmark's files are written: Velik_txt.SGN, a container of MIB MiB of random
# bytes, and Velik_txt.ENC, that container zipped and encrypted for "user"; Velik.cipher holds its
# ciphertext part alone, velik.bin the carried bytes.
#
# A complete folder (bank.done holding this script's version) is left as it is. Exit code 77: a tool
# is missing.
set -euo pipefail

big=0
if [ "${1:-}" = "--big" ]; then
    big=$2
    shift 2
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [--big MIB] PKI_FOLDER OUTPUT_FOLDER" >&2
    exit 2
fi
pki=$(cd "$1" && pwd)
out=$2
for tool in openssl zip od; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is not installed" >&2
        exit 77
    fi
done
stamp_text="bank files v7"
if [ "$big" = 0 ] && [ -f "$out/bank.done" ] && [ "$(cat "$out/bank.done")" = "$stamp_text" ]; then
    exit 0
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export OPENSSL_CONF=/dev/null

hex() { od -An -v -tx1 "$1" | tr -d ' \n' | tr a-f A-F; }
unhex() { local h; h=$(cat); printf '%b' "$(printf '%s' "$h" | sed 's/../\\x&/g')"; }

# The signed part, rows 4 to 7: time stamp, CDATA with the file's bytes, "</File>".
signed_part() { # content_file
    printf '<TimeStamp>\r\n20261212153000\r\n</TimeStamp>\r\n<File>\r\n<![CDATA[\r\n'
    cat "$1"
    printf '\r\n]]>\r\n</File>'
}

# The signature over signed.bin in one of the shapes the tests need.
sign() { # how key signature_out
    case "$1" in
    sha1) openssl dgst -sha1 -sign "$2" -out "$3" signed.bin ;;
    sha256) openssl dgst -sha256 -sign "$2" -out "$3" signed.bin ;;
    bare | prefix | long)
        openssl dgst -sha1 -binary -out digest.bin signed.bin
        case "$1" in
        bare) cp digest.bin block.bin ;;
        # The OID's last byte 1A (SHA-1) made 1B: the same length, the same digest, another prefix.
        prefix) { printf '\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1B\x05\x00\x04\x14'; cat digest.bin; } > block.bin ;;
        long) { head -c 40 /dev/zero | tr '\0' 'A'; cat digest.bin; } > block.bin ;;
        esac
        openssl pkeyutl -sign -inkey "$2" -pkeyopt rsa_padding_mode:pkcs1 -in block.bin -out "$3"
        ;;
    esac
}

# container content out [signer_id] [how] [certificate_hex_edit] [signature_hex_edit]
# A hex edit is a sed expression applied to that field's hexadecimal text.
container() {
    local content=$1 target=$2 signer=${3:-bank} how=${4:-sha1} cert_edit=${5:-} sign_edit=${6:-}
    signed_part "$content" > signed.bin
    # A signer with a "/" in it names its files itself (a certificate made here, not in the PKI).
    local base="$pki/$signer"
    case "$signer" in */*) base=$signer ;; esac
    sign "$how" "$base.key.pem" signature.bin
    local cert_hex sign_hex
    cert_hex=$(hex "$base.crt.der")
    sign_hex=$(hex signature.bin)
    [ -n "$cert_edit" ] && cert_hex=$(printf '%s' "$cert_hex" | sed "$cert_edit")
    [ -n "$sign_edit" ] && sign_hex=$(printf '%s' "$sign_hex" | sed "$sign_edit")
    {
        printf '<?xml version="1.0" ?>\r\n<!DOCTYPE FileUpload SYSTEM "BANKA-IZVOD">\r\n<FileUpload>\r\n'
        cat signed.bin
        printf '\r\n<Signer>\r\n<Certificate>\r\n%s\r\n</Certificate>\r\n<Sign>\r\n%s\r\n</Sign>\r\n</Signer>' \
            "$cert_hex" "$sign_hex"
        printf '\r\n</FileUpload>'
    } > "$target"
}

# encrypt plain out [user_id] [key_bytes] [nopad]: triple-DES ECB, then the key wrapped for the card.
encrypt() {
    local plain=$1 target=$2 user=${3:-user} key_bytes=${4:-24} nopad=${5:-}
    local key
    key=$(openssl rand -hex 24)
    openssl enc -des-ede3 -K "$key" -nosalt ${nopad:+-nopad} -in "$plain" -out cipher.bin
    printf '%s' "${key:0:$((key_bytes * 2))}" | unhex > deskey.bin
    openssl pkeyutl -encrypt -certin -inkey "$pki/$user.crt.pem" -pkeyopt rsa_padding_mode:pkcs1 \
        -in deskey.bin -out wrapped.bin
    cat cipher.bin wrapped.bin > "$target"
    echo "$(basename "$target")=$key" >> des_keys.txt
}

if [ "$big" != 0 ]; then
    head -c "$((big * 1024 * 1024))" /dev/urandom > velik.bin
    container velik.bin Velik_txt.SGN
    zip -q -X -1 velik.zip Velik_txt.SGN
    encrypt velik.zip Velik_txt.ENC
    head -c "$(($(stat -c %s Velik_txt.ENC) - $(stat -c %s wrapped.bin)))" Velik_txt.ENC > Velik.cipher
    echo "$(cut -d= -f2 des_keys.txt)" > Velik.key
    mv -f Velik_txt.SGN Velik_txt.ENC Velik.cipher Velik.key velik.bin "$out/"
    exit 0
fi

# The carried files: a short statement, and an XML file that spans several 64 KiB blocks.
printf 'IZVOD BROJ 42 ZA RAČUN HR1210010051863000160\r\nStanje: 1.234,56 EUR\r\nŠifra: čćžšđ\r\n' > izvod.txt
{
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Izvod>\n'
    for i in $(seq 1 4000); do printf '  <Stavka rb="%d">Uplata %d,00 EUR; opis ]]&gt; &lt;/File&gt;</Stavka>\n' "$i" "$i"; done
    printf '</Izvod>\n'
} > izvod.xml

container izvod.txt Izvod_txt.SGN
head -c $((7 * 512 * 1024)) /dev/urandom > dugi.bin
container dugi.bin Dugi_txt.SGN
container izvod.xml Izvod_xml.SGN
cp Izvod_txt.SGN Izvod.SGN

mkdir zipdir
cp Izvod_txt.SGN zipdir/Izvod_txt.SGN
printf 'prilog\n' > zipdir/zz_prilog.txt
(cd zipdir && zip -q -X ../Paket_txt.SGN Izvod_txt.SGN zz_prilog.txt)

encrypt Izvod_txt.SGN Izvod_txt.ENC
cp Izvod_xml.SGN zipdir/Izvod_xml.SGN
(cd zipdir && zip -q -X ../paket_xml.zip Izvod_xml.SGN)
encrypt paket_xml.zip Paket_xml.ENC
# Archives that must be refused before they fill the disk, each holding a container the bank signed
# as its first entry, so that only the limits stop them: one entry of 20 MiB of zeros (a ratio near
# 1000:1), plain and encrypted, and the signed statement followed by 1000 entries of one byte each.
head -c $((20 * 1024 * 1024)) /dev/zero > nule.bin
container nule.bin zipdir/Nule_txt.SGN
(cd zipdir && zip -q -X -9 ../Bomba_txt.SGN Nule_txt.SGN && rm Nule_txt.SGN)
rm -f nule.bin
encrypt Bomba_txt.SGN Bomba_txt.ENC
mkdir many
cp Izvod_txt.SGN many/
for i in $(seq 1 1000); do printf 'x' > "many/z$i"; done
(cd many && zip -q -X ../Mnogo_txt.SGN Izvod_txt.SGN z*)
rm -rf many
# An archive whose entry is stored as it is and damaged after zipping (its CRC no longer matches),
# encrypted: the decryption succeeds, the unpacking fails.
cp Izvod_txt.SGN zipdir/Izvod_txt.SGN
(cd zipdir && zip -q -X -0 ../ostecen.zip Izvod_txt.SGN)
printf 'X' | dd of=ostecen.zip bs=1 seek=200 conv=notrunc status=none
encrypt ostecen.zip Ostecen_txt.ENC
rm -f ostecen.zip
encrypt Izvod_txt.SGN Tudji_txt.ENC user2
encrypt Izvod_txt.SGN Kratki_txt.ENC user 16
encrypt Izvod_txt.SGN Krnji_txt.ENC
# Four bytes cut from the ciphertext's front: its length is no longer a multiple of 8.
tail -c +5 Krnji_txt.ENC > cut.bin && mv cut.bin Krnji_txt.ENC

# The file part altered after signing: one letter of the statement changed in place.
container izvod.txt Promijenjen_txt.SGN
sed -i 's/Stanje: 1.234,56/Stanje: 9.234,56/' Promijenjen_txt.SGN

container izvod.txt Korisnik_txt.SGN user
container izvod.txt HexCert_txt.SGN bank sha1 's/^\(.\{40\}\)../\1G0/'
container izvod.txt HexSign_txt.SGN bank sha1 '' 's/^\(.\{40\}\)../\10Z/'
container izvod.txt NeparanCert_txt.SGN bank sha1 's/$/A/'
container izvod.txt KrnjiCert_txt.SGN bank sha1 's/^\(.\{200\}\).*/\1/'
container izvod.txt Sha256_txt.SGN bank sha256
container izvod.txt GoliSazetak_txt.SGN bank bare
container izvod.txt KriviPrefiks_txt.SGN bank prefix
container izvod.txt DugiBlok_txt.SGN bank long

for n in 05 00 09; do
    { head -c 23 /dev/zero | tr '\0' 'P'; printf "\\x$n"; } > "pad$n.plain"
    encrypt "pad$n.plain" "pad$n.ENC" user 24 nopad
done

# Trust folders that must not let the bank's files through.
mkdir -p cacert_not_self_signed cacert_other_root cacert_wrong_link
cp "$pki/inter.crt.der" cacert_not_self_signed/RootCA.crt
cp "$pki/sgn.p7c" cacert_not_self_signed/sgn.p7c
cp "$pki/other_root.crt.der" cacert_other_root/RootCA.crt
cp "$pki/sgn.p7c" cacert_other_root/sgn.p7c
# An intermediate with the real one's name, issued by the real root, but with a key of its own.
cat > ext.cnf <<'EOF'
[inter]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
EOF
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out fake.key.pem 2>/dev/null
openssl req -new -utf8 -key fake.key.pem -subj "/C=HR/O=Pelorin Test Bank d.d./CN=Pelorin Test Issuing CA" -out fake.csr
openssl x509 -req -sha1 -in fake.csr -CA "$pki/root.crt.pem" -CAkey "$pki/root.key.pem" -set_serial 77 \
    -days 3650 -extfile ext.cnf -extensions inter -out fake.crt.pem 2>/dev/null
openssl crl2pkcs7 -nocrl -certfile fake.crt.pem -certfile "$pki/bank.crt.pem" -outform DER \
    -out cacert_wrong_link/sgn.p7c
cp "$pki/root.crt.der" cacert_wrong_link/RootCA.crt

# Chains whose signatures all hold but whose certificates' uses do not: the bank's own key under a
# certificate that may only encipher, a certificate issued by an intermediate that is no CA, and one
# that expired long ago (openssl ca sets dates in the past; openssl x509 -req cannot).
cat > ext.cnf <<'EOF'
[encipher]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyEncipherment
[noca]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyCertSign
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
EOF
bank_subject="/C=HR/O=Pelorin Test Bank d.d./CN=Pelorin Test Bank File Signing"
openssl req -new -utf8 -key "$pki/bank.key.pem" -subj "$bank_subject" -out bank.csr
variant() { # name issuer extensions
    cp "$pki/bank.key.pem" "$1.key.pem"
    openssl x509 -req -sha1 -in bank.csr -CA "$2.crt.pem" -CAkey "$2.key.pem" -set_serial 301 \
        -days 3650 -extfile ext.cnf -extensions "$3" -out "$1.crt.pem" 2>/dev/null
    openssl x509 -in "$1.crt.pem" -outform DER -out "$1.crt.der"
}
trust() { # folder chain_certificates...
    local folder=$1
    shift
    mkdir -p "$folder"
    cp "$pki/root.crt.der" "$folder/RootCA.crt"
    local args=()
    for c in "$@"; do args+=(-certfile "$c"); done
    openssl crl2pkcs7 -nocrl "${args[@]}" -outform DER -out "$folder/sgn.p7c"
}
variant "$work/uporaba" "$pki/inter" encipher
container izvod.txt Uporaba_txt.SGN "$work/uporaba"
trust cacert_uporaba "$pki/inter.crt.pem" uporaba.crt.pem

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out noca.key.pem 2>/dev/null
openssl req -new -utf8 -key noca.key.pem -subj "/C=HR/O=Pelorin Test Bank d.d./CN=Pelorin Test Not A CA" \
    -out noca.csr
openssl x509 -req -sha1 -in noca.csr -CA "$pki/root.crt.pem" -CAkey "$pki/root.key.pem" -set_serial 302 \
    -days 3650 -extfile ext.cnf -extensions noca -out noca.crt.pem 2>/dev/null
variant "$work/nijeca" "$work/noca" signer
container izvod.txt NijeCa_txt.SGN "$work/nijeca"
trust cacert_nije_ca noca.crt.pem nijeca.crt.pem

cat > ca.cnf <<'EOF'
[ca]
default_ca = old
[old]
database = index.txt
new_certs_dir = .
serial = serial.txt
default_md = sha1
policy = any
unique_subject = no
[any]
commonName = supplied
EOF
: > index.txt
echo 0131 > serial.txt
cp "$pki/bank.key.pem" istekao.key.pem
openssl ca -batch -config ca.cnf -cert "$pki/inter.crt.pem" -keyfile "$pki/inter.key.pem" -in bank.csr \
    -preserveDN -notext -startdate 20000101000000Z -enddate 20011231235959Z -extfile ext.cnf \
    -extensions signer -out istekao.crt.pem 2>/dev/null
openssl x509 -in istekao.crt.pem -outform DER -out istekao.crt.der
container izvod.txt Istekao_txt.SGN "$work/istekao"
trust cacert_istekao "$pki/inter.crt.pem" istekao.crt.pem
rm -f ./*.pem ./*.der ./*.csr ca.cnf index.txt* serial.txt*

rm -rf zipdir paket_xml.zip signed.bin signature.bin digest.bin block.bin cipher.bin deskey.bin wrapped.bin \
    ext.cnf fake.*
rm -f "$out/bank.done"
for f in ./*; do
    rm -rf "${out:?}/$(basename "$f")"
    mv "$f" "$out/"
done
echo "$stamp_text" > "$out/bank.done"

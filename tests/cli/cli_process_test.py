#!/usr/bin/env python3
"""pelorin-cli as a script runs it: no display, the PIN through PELORIN_PIN_FD, SoftHSM2 cards made here.

The first card carries two key/certificate pairs: ID 0A, whose certificate allows keyEncipherment alone,
and ID 0B, the user's signing pair; a second such card is made with the two imported the other way round,
so that whichever order the module returns its objects in, one card has the encipherment key first. A
third card carries another person's signing pair, for a co-signature. Expected values come from
pkcs11-tool, the openssl command line and the test PKI's files, never from pelorin-cli itself.

usage: cli_process_test.py PELORIN_CLI LIBVELMORSA TEST_PKI BANK_FILES VERIFY_CONTAINER_SH
Exit code 77 when SoftHSM2, pkcs11-tool or openssl is missing."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import program_runs  # noqa: E402

CLI, VELMO, PKI, BANK, VERIFY = sys.argv[1:6]
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
TIMEOUT = 120
PIN = "1234"
CARD_A = "Dva para A"    # encipherment pair imported first
CARD_B = "Dva para B"    # signing pair imported first
CARD_2 = "Druga kartica"  # another person's card
CARD_1 = "Jedan par"      # the user's pair alone, for the bank's encrypted files


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def make_cards(folder):
    """A SoftHSM2 store with the three cards; the configuration's path."""
    os.makedirs(os.path.join(folder, "tokens"))
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as out:
        out.write("directories.tokendir = %s/tokens/\nobjectstore.backend = file\nlog.level = ERROR\n"
                  "slots.removable = false\n" % folder)
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    # A certificate for keyEncipherment alone, issued by the test PKI's issuing CA.
    key = os.path.join(folder, "encipher.key.pem")
    cert = os.path.join(folder, "encipher.crt.der")
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as out:
        out.write("[encipher]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, keyEncipherment\n")
    run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key])
    csr = os.path.join(folder, "encipher.csr")
    run(["openssl", "req", "-new", "-utf8", "-key", key, "-subj", "/C=HR/O=Test Customer d.o.o./CN=Ivana Horvat (enc)",
         "-out", csr])
    run(["openssl", "x509", "-req", "-sha1", "-in", csr, "-CA", os.path.join(PKI, "inter.crt.pem"),
         "-CAkey", os.path.join(PKI, "inter.key.pem"), "-set_serial", "201", "-days", "365", "-extfile", ext,
         "-extensions", "encipher", "-outform", "DER", "-out", cert])
    encipher = (key, cert, "0A", "sifriranje")
    signing = (os.path.join(PKI, "user.key.pem"), os.path.join(PKI, "user.crt.der"), "0B", "potpis")
    other = (os.path.join(PKI, "user2.key.pem"), os.path.join(PKI, "user2.crt.der"), "0C", "potpis")
    for label, pairs in ((CARD_A, [encipher, signing]), (CARD_B, [signing, encipher]), (CARD_2, [other]), (CARD_1, [signing])):
        run(["softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", "12345678", "--pin", PIN],
            env=env)
        for key_file, cert_file, object_id, object_label in pairs:
            run(["softhsm2-util", "--import", key_file, "--token", label, "--label", object_label, "--id", object_id,
                 "--pin", PIN], env=env)
            run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", label, "--login", "--pin", PIN,
                 "--write-object", cert_file, "--type", "cert", "--id", object_id, "--label", object_label], env=env)
    return conf


class Cli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cards = tempfile.mkdtemp(prefix="pelorin-cli-cards-")
        cls.template = make_cards(cls.cards)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.cards)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pelorin-cli-")
        self.addCleanup(shutil.rmtree, self.work)
        self.program = os.path.join(self.work, "program")
        program_runs.make_program_folder(self.program, PKI, CLI, VELMO)
        # A copy of the store per test: a log-in writes to it.
        store = os.path.join(self.work, "store")
        shutil.copytree(os.path.join(self.cards, "tokens"), os.path.join(store, "tokens"))
        self.conf = os.path.join(store, "softhsm2.conf")
        with open(self.conf, "w") as out:
            out.write("directories.tokendir = %s/tokens/\nobjectstore.backend = file\nlog.level = ERROR\n"
                      "slots.removable = false\n" % store)
        program_runs.write_module_settings(os.path.join(self.work, "user.ini"), SOFTHSM)
        self.files = os.path.join(self.work, "files")
        os.makedirs(self.files)

    def environment(self):
        return program_runs.windowless_environment(self.work, SOFTHSM2_CONF=self.conf, TMPDIR=self.work)

    def cli(self, *arguments, pin=PIN + "\n"):
        done = program_runs.run_with_pin([os.path.join(self.program, "pelorin-cli")] + list(arguments),
                                         self.environment(), pin, TIMEOUT)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def file(self, name, content):
        path = os.path.join(self.files, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def verified_certificates(self, container):
        """openssl's verdict per signer (verify_container.sh) and each signer's certificate."""
        work = tempfile.mkdtemp(dir=self.work)
        done = subprocess.run(["bash", VERIFY, container, work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        count = int(read(os.path.join(work, "count"), "r"))
        certificates = [read(os.path.join(work, "cert%d.der" % i)) for i in range(count)]
        return done.returncode, certificates

    def pki_file(self, name):
        return read(os.path.join(PKI, name))

    def pkcs11_tool(self, label, login):
        arguments = ["pkcs11-tool", "--module", SOFTHSM, "--token-label", label, "-O"]
        if login:
            arguments += ["--login", "--pin", PIN]
        return run(arguments, env=self.environment()).stdout.decode()

    # ---- the right key on a card with several

    def test_a_card_with_two_pairs_signs_with_the_signing_pair_whatever_the_order(self):
        firsts = []
        for card in (CARD_A, CARD_B):
            listing = self.pkcs11_tool(card, True)
            firsts.append(re.findall(r"Private Key Object.*?ID:\s*(\w+)", listing, re.S)[0].upper())
            path = self.file(card.replace(" ", "_") + ".txt", b"uplata 100,00 EUR\r\n")
            status, out, err = self.cli("sign", "--token", card, path)
            self.assertEqual(status, 0, err)
            status, certificates = self.verified_certificates(path[:-4] + ".sgn")
            self.assertEqual(status, 0, "openssl verifies the signature with the certificate beside it")
            self.assertEqual(certificates, [self.pki_file("user.crt.der")], card)
        # SoftHSM2 lists objects in an order of its own (not the import order): the fault shows only on a
        # card that lists the encipherment key first, which a run may not meet. Say so rather than fail.
        if "0A" not in firsts:
            sys.stderr.write("note: both cards listed the signing key first; the wrong-first order was not met\n")

    def test_key_chooses_among_the_pairs_that_may_sign(self):
        path = self.file("a.txt", b"a")
        status, _, err = self.cli("sign", "--token", CARD_A, "--key", "0a", path)
        self.assertEqual(status, 2)
        self.assertEqual(len(err.splitlines()), 1)
        self.assertFalse(os.path.exists(path[:-4] + ".sgn"))
        status, _, err = self.cli("sign", "--token", CARD_A, "--key", "0B", path)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.verified_certificates(path[:-4] + ".sgn"), (0, [self.pki_file("user.crt.der")]))

    # ---- list

    def test_list_shows_what_pkcs11_tool_shows(self):
        for login in (False, True):
            status, out, err = self.cli("list", pin=PIN + "\n" if login else None)
            self.assertEqual(status, 0, err)
            for card in (CARD_A, CARD_2):
                tool = self.pkcs11_tool(card, login)
                block = out.split("Kartica: " + card + "\n")[1].split("Čitač")[0]
                serial = run(["pkcs11-tool", "--module", SOFTHSM, "-L"], env=self.environment()).stdout.decode()
                serial = re.search(r"token label\s*:\s*%s\n.*?serial num\s*:\s*(\w+)" % re.escape(card), serial,
                                   re.S).group(1)
                self.assertIn("serijski broj: %s\n" % serial.upper(), block)
                self.assertIn("PIN: ispravan\n", block)
                certificates = re.findall(r"Certificate Object.*?label:\s*(.*?)\n.*?subject:\s*DN: (.*?)\n"
                                          r".*?serial:\s*(\w+).*?ID:\s*(\w+)", tool, re.S)
                pairs = re.findall(r"Par ID (\w+).*?\n\s*oznaka: (.*?)\n.*?vlasnik: (.*?)\n.*?serijski broj: (\w+)",
                                   block, re.S)
                # pkcs11-tool writes the bytes of a UTF-8 name beyond ASCII as \\xHH.
                unescape = lambda text: re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes.fromhex(m.group(1).decode()),
                                               text.encode()).decode()
                self.assertEqual(sorted((i.upper(), l, unescape(s), n.upper()) for l, s, n, i in certificates),
                                 sorted((i, l, s, n.upper()) for i, l, s, n in pairs))
                keys = sorted(i.upper() for i in re.findall(r"Private Key Object.*?ID:\s*(\w+)", tool, re.S))
                seen = sorted(re.findall(r"Par ID (\w+)[^\n]*\n[^\n]*\n\s*ključ: RSA privatni ključ", block))
                self.assertEqual(seen, keys)
                self.assertEqual(len(keys), 0 if not login else 2 if card == CARD_A else 1)
            if login:
                self.assertIn("Par ID 0B (potpisuje)", out)
                self.assertIn("namjena: keyEncipherment\n", out)
                self.assertIn("PIN pri svakoj upotrebi: ne", out)
            self.assertRegex(out, r"vrijedi: \d\d\.\d\d\.\d{4} [\d:]+ - \d\d\.\d\d\.\d{4} [\d:]+ \(\d+ dana\)")

    # ---- sign

    def test_several_files_a_co_signature_and_both_signers(self):
        first = self.file("prvi.txt", b"prvi\r\n")
        second = self.file("drugi.xml", b"<a/>")
        status, out, err = self.cli("sign", "--token", CARD_A, first, second)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), ["%s -> %s" % (first, first[:-4] + ".sgn"),
                                            "%s -> %s" % (second, second[:-4] + ".sgn")])
        container = first[:-4] + ".sgn"
        status, out, err = self.cli("sign", "--token", CARD_2, container)
        self.assertEqual(status, 0, err)
        status, certificates = self.verified_certificates(container)
        self.assertEqual(status, 0)
        self.assertEqual(certificates, [self.pki_file("user.crt.der"), self.pki_file("user2.crt.der")])

        status, out, err = self.cli("signers", container, pin=None)
        self.assertEqual(status, 0, err)
        signers = out.split("Potpisnik ")[1:]
        self.assertEqual(len(signers), 2)
        for signer, name in zip(signers, ("Ivana Horvat", "Marko Kovač")):
            self.assertIn("vlasnik: C=HR, O=Test Customer d.o.o., CN=%s\n" % name, signer)
            self.assertIn("izdavatelj: C=HR, O=Pelorin Test Bank d.d., CN=Pelorin Test Issuing CA\n", signer)
            self.assertIn("potpis: ISPRAVAN\n", signer)
            self.assertIn("lanac: doseže korijen\n", signer)
        self.assertIn("serijski broj: 65\n", signers[0])
        self.assertIn("serijski broj: 66\n", signers[1])

    def test_into_another_folder_the_original_stays(self):
        path = self.file("c.txt", b"c")
        self.assertEqual(self.cli("sign", "--token", CARD_A, path)[0], 0)
        container = path[:-4] + ".sgn"
        before = read(container)
        out_folder = os.path.join(self.work, "izlaz")
        os.makedirs(out_folder)
        status, out, err = self.cli("sign", "--token", CARD_2, "-o", out_folder, container)
        self.assertEqual(status, 0, err)
        self.assertEqual(read(container), before)
        self.assertEqual(sorted(os.listdir(out_folder)), ["c.sgn"])
        self.assertEqual(self.verified_certificates(os.path.join(out_folder, "c.sgn"))[0], 0)

    def test_a_wrong_pin_stops_before_any_file(self):
        path = self.file("d.txt", b"d")
        status, out, err = self.cli("sign", "--token", CARD_A, path, pin="4321\n")
        self.assertEqual(status, 2)
        self.assertEqual(err, "pelorin-cli: prijava na USB key/karticu nije uspjela! [ErrorCode = 160, "
                              "CKR_PIN_INCORRECT ]\n")
        self.assertEqual(sorted(os.listdir(self.files)), ["d.txt"])

    def test_a_file_that_cannot_be_read_fails_alone(self):
        good = self.file("e.txt", b"e")
        locked = self.file("f.txt", b"f")
        os.chmod(locked, 0)
        if os.access(locked, os.R_OK):
            os.remove(locked)  # root reads anything: a file that is not there cannot be read either
        later = self.file("g.txt", b"g")
        status, out, err = self.cli("sign", "--token", CARD_A, good, locked, later)
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines(), ["pelorin-cli: %s: datoteku nije moguće otvoriti ili pročitati" % locked])
        self.assertEqual(sorted(n for n in os.listdir(self.files) if n.endswith(".sgn")), ["e.sgn", "g.sgn"])
        self.assertEqual([n for n in os.listdir(self.files) if not re.match(r"^[efg]\.(txt|sgn)$", n)], [],
                         "nothing half written stays")

    # ---- signers

    def test_a_broken_signature_is_told_apart(self):
        path = self.file("h.txt", b"h")
        self.assertEqual(self.cli("sign", "--token", CARD_A, path)[0], 0)
        container = path[:-4] + ".sgn"
        self.assertEqual(self.cli("sign", "--token", CARD_2, container)[0], 0)
        data = read(container)
        at = data.rindex(b"<Sign>\r\n") + 8 + 10
        broken = data[:at] + (b"0" if data[at:at + 1] != b"0" else b"1") + data[at + 1:]
        with open(container, "wb") as out:
            out.write(broken)
        self.assertNotEqual(self.verified_certificates(container)[0], 0, "openssl agrees it is broken")
        status, out, err = self.cli("signers", container, pin=None)
        self.assertEqual(status, 1)
        signers = out.split("Potpisnik ")[1:]
        self.assertIn("potpis: ISPRAVAN\n", signers[0])
        self.assertIn("potpis: NEISPRAVAN\n", signers[1])

    def test_a_bank_file_with_and_without_the_trust_folder(self):
        path = os.path.join(BANK, "Izvod_txt.SGN")
        status, out, err = self.cli("signers", path, pin=None)
        self.assertEqual(status, 0, err)
        self.assertIn("vlasnik: C=HR, O=Pelorin Test Bank d.d., CN=Pelorin Test Bank File Signing\n", out)
        self.assertIn("lanac: doseže korijen\n", out)
        other = os.path.join(self.work, "other")
        os.makedirs(other)
        shutil.copy(os.path.join(PKI, "other_root.crt.der"), os.path.join(other, "RootCA.crt"))
        shutil.copy(os.path.join(PKI, "sgn.p7c"), other)
        self.assertIn("lanac: NE doseže korijen\n", self.cli("signers", "--trust", other, path, pin=None)[1])
        self.assertIn("lanac: nema mape povjerenja\n",
                      self.cli("signers", "--trust", os.path.join(self.work, "nema"), path, pin=None)[1])
        status, out, err = self.cli("signers", os.path.join(BANK, "Izvod_txt.ENC"), pin=None)
        self.assertEqual(status, 1)
        self.assertEqual(len(err.splitlines()), 1)

    # ---- verify

    def test_verify_lines_and_json(self):
        inbox = os.path.join(self.work, "inbox")
        os.makedirs(inbox)
        names = ("Izvod_txt.ENC", "Izvod_xml.SGN", "Paket_xml.ENC", "Promijenjen_txt.SGN")
        for name in names:
            shutil.copy(os.path.join(BANK, name), inbox)
        for as_json in (False, True):
            output = os.path.join(self.work, "json" if as_json else "lines")
            os.makedirs(output)
            status, out, err = self.cli("verify", "--token", CARD_1, *(["--json"] if as_json else []), "-o", output,
                                        inbox)
            self.assertEqual(status, 1, err)
            lines = out.splitlines()
            self.assertEqual(len(lines), 4)
            expected = {"Izvod_txt.ENC": "Izvod.txt", "Izvod_xml.SGN": "Izvod.xml", "Paket_xml.ENC": "Paket.xml"}
            for line, name in zip(lines, names):
                source = os.path.join(inbox, name)
                if as_json:
                    record = json.loads(line)
                    self.assertEqual(record["file"], source)
                    if name in expected:
                        self.assertEqual(record, {"file": source, "status": "OK",
                                                  "output": os.path.join(output, expected[name])})
                    else:
                        self.assertEqual(record["status"], "FAIL")
                        self.assertIn("NEISPRAVNO", record["reason"])
                elif name in expected:
                    self.assertEqual(line, "OK %s -> %s" % (source, os.path.join(output, expected[name])))
                else:
                    self.assertEqual(line, "FAIL %s: Datoteka: %s je NEISPRAVNO potpisana !" % (source, source))
            with open(os.path.join(output, "Izvod.txt"), "rb") as a, open(os.path.join(BANK, "izvod.txt"), "rb") as b:
                self.assertEqual(a.read(), b.read())
            with open(os.path.join(output, "Paket.xml"), "rb") as a, open(os.path.join(BANK, "izvod.xml"), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_verify_without_a_pin_stops(self):
        status, out, err = self.cli("verify", os.path.join(BANK, "Izvod_txt.SGN"), pin=None)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(len(err.splitlines()), 1)

    # ---- the command line itself

    def test_help_and_wrong_commands(self):
        for command in ("list", "sign", "signers", "verify"):
            status, out, err = self.cli(command, "--help", pin=None)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith("Uporaba: pelorin-cli " + command), out)
        status, out, err = self.cli("--help", pin=None)
        self.assertEqual(status, 0)
        self.assertIn("Naredbe:", out)
        for arguments in (["potpisi"], ["sign", "--pin", "1234", "x"], ["sign", "-o"], ["sign"], []):
            status, out, err = self.cli(*arguments, pin=None)
            self.assertEqual(status, 2, arguments)
            self.assertEqual(out, "")
            self.assertTrue(err.startswith("pelorin-cli: ") or err.startswith("Uporaba:"), err)


if __name__ == "__main__":
    for tool in ("softhsm2-util", "pkcs11-tool", "openssl"):
        if shutil.which(tool) is None:
            print(tool + " is not installed")
            sys.exit(77)
    if not os.path.exists(SOFTHSM):
        print("SoftHSM2 is not installed")
        sys.exit(77)
    sys.argv[1:] = sys.argv[6:]
    unittest.main()

#!/usr/bin/python3
"""The program as a process in its windowless mode on the card path a Linux user's card takes: OpenSC's
opensc-pkcs11.so chosen as the module, pcscd with the vpcd driver, the emulated PIV card holding the
user's key, the PIN given through PELORIN_PIN_FD.

usage: windowless_opensc_test.py PELORIN LIBVELMORSA TEST_PKI BANK_FILES
Exit code 77 when pcscd, the vpcd driver or OpenSC cannot be had here."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import program_runs  # noqa: E402

PELORIN, VELMO, PKI, BANK = sys.argv[1:5]
OPENSC = "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so"
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "virtual_reader.py")
TIMEOUT = 60


class WindowlessOnOpenSc(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pelorin-opensc-")
        self.addCleanup(shutil.rmtree, self.work)
        self.program = os.path.join(self.work, "program")
        program_runs.make_program_folder(self.program, PKI, PELORIN, VELMO)
        for folder in ("inbox", "output", "reader"):
            os.makedirs(os.path.join(self.work, folder))
        self.temp = os.path.join(self.work, "temp")
        os.makedirs(self.temp, mode=0o700)
        program_runs.write_module_settings(os.path.join(self.work, "user.ini"), OPENSC)
        # The reader with the card, stopped when the test ends (its standard input closes).
        self.reader = subprocess.Popen(
            ["/usr/bin/python3", READER, os.path.join(self.work, "reader"), "--key",
             "9a:%s:%s" % (os.path.join(PKI, "user.key.pem"), os.path.join(PKI, "user.crt.der"))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.reader.wait)
        self.addCleanup(self.reader.stdin.close)
        first = self.reader.stdout.readline().strip()
        if first.startswith("skip "):
            self.skipTest(first[5:])
        self.assertTrue(first.startswith("ready "), first)
        self.socket = first[6:]

    def run_program(self, name, pin):
        shutil.copy(os.path.join(BANK, name), os.path.join(self.work, "inbox"))
        path = os.path.join(self.work, "inbox", name)
        env = program_runs.windowless_environment(self.work, PCSCLITE_CSOCK_NAME=self.socket, TMPDIR=self.temp)
        done = program_runs.run_with_pin([os.path.join(self.program, "pelorin"), "-i" + path,
                                          "-o" + os.path.join(self.work, "output") + "/", "-l"], env, pin, TIMEOUT)
        return path, done.returncode

    def records(self):
        return program_runs.run_log_records(self.program)

    def test_encrypted_file_unwrapped_on_the_card(self):
        path, status = self.run_program("Izvod_txt.ENC", "1234\n")
        self.assertEqual(status, 0, self.records())
        written = os.path.join(self.work, "output", "Izvod.txt")
        with open(written, "rb") as out, open(os.path.join(BANK, "izvod.txt"), "rb") as original:
            self.assertEqual(out.read(), original.read())
        self.assertEqual(self.records(), ["+Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:%s]" % (path, written)])
        # The user's private folder inside the base, and nothing of the run in it.
        private = os.path.join(self.temp, "pelorin-%d" % os.getuid())
        self.assertEqual(os.listdir(self.temp), [os.path.basename(private)])
        self.assertEqual(os.listdir(private), [], "nothing of the run stays in the temporary folder")

    def test_file_for_another_card(self):
        _, status = self.run_program("Tudji_txt.ENC", "1234\n")
        self.assertEqual(status, 1)
        self.assertEqual(self.records(), ["-pokušaj dekripcije neodgovarajućom karticom"])

    def test_a_wrong_pin_stops_the_mode(self):
        _, status = self.run_program("Izvod_txt.ENC", "4321\n")
        self.assertEqual(status, 2)
        self.assertEqual(self.records(),
                         ["- prijava na USB key/karticu nije uspjela! [ErrorCode = 160, CKR_PIN_INCORRECT ]"])


if __name__ == "__main__":
    for needed in ("/usr/sbin/pcscd", "/usr/lib/pcsc/drivers/serial/libifdvpcd.so", OPENSC):
        if not os.path.exists(needed):
            print(needed + " is not installed")
            sys.exit(77)
    sys.argv[1:] = sys.argv[5:]
    result = unittest.main(exit=False).result
    # Every case skipped (the reader cannot be started here) is CTest's "skipped", not "passed".
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)

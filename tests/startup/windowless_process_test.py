#!/usr/bin/env python3
"""The program as a process, the way a script on a server runs it: no display at all, SoftHSM2 holding
the user's key, the PIN given through PELORIN_PIN_FD. Also the second interactive start, which hands over
to the running program and ends.

usage: windowless_process_test.py PELORIN LIBVELMORSA TEST_PKI BANK_FILES SOFTHSM_TOKEN_DIR
Exit code 77 when SoftHSM2 is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import program_runs  # noqa: E402

PELORIN, VELMO, PKI, BANK, TOKEN = sys.argv[1:6]
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
TIMEOUT = 60


class Program(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pelorin-process-")
        self.addCleanup(shutil.rmtree, self.work)
        # The program's folder: the program, libvelmorsa.so beside it, the trust files, the run log.
        self.program = os.path.join(self.work, "program")
        program_runs.make_program_folder(self.program, PKI, PELORIN, VELMO)
        self.softhsm_conf = program_runs.softhsm_store(os.path.join(self.work, "store"), TOKEN)
        self.inbox = os.path.join(self.work, "inbox")
        self.output = os.path.join(self.work, "output")
        os.makedirs(self.inbox)
        os.makedirs(self.output)
        self.temp = os.path.join(self.work, "temp")
        os.makedirs(self.temp, mode=0o700)
        self.settings(SOFTHSM)

    def settings(self, *modules):
        program_runs.write_module_settings(os.path.join(self.work, "user.ini"), *modules)

    def bank_file(self, name):
        shutil.copy(os.path.join(BANK, name), self.inbox)
        return os.path.join(self.inbox, name)

    def environment(self):
        return program_runs.windowless_environment(self.work, SOFTHSM2_CONF=self.softhsm_conf, TMPDIR=self.temp)

    def run_program(self, arguments, pin="1234\n"):
        """Runs the program with the PIN on a pipe (None: no PELORIN_PIN_FD); returns the exit status."""
        done = program_runs.run_with_pin([os.path.join(self.program, "pelorin")] + arguments, self.environment(),
                                         pin, TIMEOUT)
        self.assertEqual(done.stdout, b"", "the windowless mode writes nothing to standard output")
        return done.returncode

    def records(self):
        return program_runs.run_log_records(self.program)

    def same(self, written, original):
        with open(written, "rb") as a, open(os.path.join(BANK, original), "rb") as b:
            return a.read() == b.read()

    def test_encrypted_file_is_verified_and_written(self):
        path = self.bank_file("Paket_xml.ENC")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output + "/", "-l"]), 0)
        written = os.path.join(self.output, "Paket.xml")
        self.assertTrue(self.same(written, "izvod.xml"))
        self.assertEqual(self.records(),
                         ["+Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:%s]" % (path, written)])
        # The user's private folder inside the base, and nothing of the run in it.
        private = "pelorin-%d" % os.getuid()
        self.assertEqual(os.listdir(self.temp), [private])
        self.assertEqual(os.listdir(os.path.join(self.temp, private)), [],
                         "nothing of the run stays in the temporary folder")

    def test_upper_case_switches_a_stray_argument_and_no_trailing_slash(self):
        path = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-I" + path, "stray", "-O" + self.output, "-L"]), 0)
        self.assertTrue(self.same(os.path.join(self.output, "Izvod.txt"), "izvod.txt"))

    def test_without_l_nothing_is_recorded_and_without_o_the_inputs_folder_is_used(self):
        path = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-iwrong.SGN", "-i" + path, "x"]), 0)
        self.assertTrue(self.same(os.path.join(self.inbox, "Izvod.txt"), "izvod.txt"))
        self.assertEqual(self.records(), [])

    def test_a_folder_with_one_bad_file(self):
        for name in ("Izvod_txt.ENC", "Promijenjen_txt.SGN", "Izvod_xml.SGN"):
            self.bank_file(name)
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 1)
        self.assertEqual([record[:1] for record in self.records()], ["+", "+", "-"])
        self.assertEqual(sorted(os.listdir(self.output)), ["Izvod.txt", "Izvod.xml"])

    def test_a_wrong_pin_stops_the_mode(self):
        path = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"], pin="4321\n"), 2)
        self.assertEqual(self.records(),
                         ["- prijava na USB key/karticu nije uspjela! [ErrorCode = 160, CKR_PIN_INCORRECT ]"])
        self.assertEqual(os.listdir(self.output), [])

    def test_without_a_pin_the_session_is_not_logged_in(self):
        path = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"], pin=None), 2)
        self.assertEqual(self.records(), ["-korisnik nije logiran"])

    def test_a_chooser_without_a_display_is_recorded_never_waited_for(self):
        os.symlink(SOFTHSM, os.path.join(self.work, "second.so"))
        self.settings(SOFTHSM, os.path.join(self.work, "second.so"))
        path = self.bank_file("Izvod_txt.SGN")
        started = time.monotonic()
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"]), 2)
        self.assertLess(time.monotonic() - started, TIMEOUT)
        self.assertEqual(self.records(), [
            "- odabir cryptoki biblioteke nije moguć bez grafičkog zaslona (DISPLAY / WAYLAND_DISPLAY)!",
            "- greška pri učitavanju cryptoki biblioteke funkcija"])

    def test_a_second_interactive_start_hands_over_and_ends(self):
        env = self.environment()
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XDG_RUNTIME_DIR"] = self.temp
        first = subprocess.Popen([os.path.join(self.program, "pelorin")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(first.kill)
        # In the private temporary folder alone, whatever XDG_RUNTIME_DIR says.
        socket = os.path.join(self.temp, "pelorin-%d" % os.getuid(), "pelorin.instance")
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(socket) and time.monotonic() < deadline and first.poll() is None:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(socket), "the first start listens for later ones")
        second = subprocess.run([os.path.join(self.program, "pelorin")], env=env, timeout=TIMEOUT,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(first.poll(), "the first program goes on")


if __name__ == "__main__":
    if not os.path.exists(SOFTHSM):
        print("SoftHSM2 is not installed")
        sys.exit(77)
    sys.argv[1:] = sys.argv[6:]
    unittest.main()

#!/usr/bin/env python3
"""The installed program: `cmake --install` into a temporary prefix, then the installed `pelorin` run
through its link in bin/ the way a user's script runs it, the desktop entry and the bank files' MIME
types checked with the freedesktop.org tools in a temporary data folder.

usage: installed_program_test.py CMAKE BUILD_DIR TEST_PKI BANK_FILES SOFTHSM_TOKEN_DIR
Exit code 77 when SoftHSM2 is not installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import program_runs  # noqa: E402

CMAKE, BUILD, PKI, BANK, TOKEN = sys.argv[1:6]
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
DESKTOP_ID = "hr.zazudarer.Pelorin.desktop"
TIMEOUT = 60


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pelorin-install-")
        cls.prefix = os.path.join(cls.root, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        cls.program_folder = os.path.join(cls.prefix, "lib", "pelorin")
        # The bank hands out its trust files; an administrator puts them into the installed trust folder.
        program_runs.add_trust_files(cls.program_folder, PKI)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="run-", dir=self.root)
        self.addCleanup(shutil.rmtree, self.work)
        self.softhsm_conf = program_runs.softhsm_store(os.path.join(self.work, "store"), TOKEN)
        self.state = os.path.join(self.work, "state")
        self.inbox = os.path.join(self.work, "inbox")
        self.output = os.path.join(self.work, "output")
        for folder in (self.inbox, self.output):
            os.makedirs(folder)
        program_runs.write_module_settings(os.path.join(self.work, "user.ini"), SOFTHSM)

    def environment(self, **more):
        return program_runs.windowless_environment(self.work, SOFTHSM2_CONF=self.softhsm_conf,
                                                   XDG_STATE_HOME=self.state, HOME=self.work, TMPDIR=self.work,
                                                   **more)

    def run_installed(self, arguments, pin=None, **env):
        return program_runs.run_with_pin([os.path.join(self.prefix, "bin", "pelorin")] + arguments,
                                         self.environment(**env), pin, TIMEOUT)

    def records(self, folder):
        return program_runs.run_log_records(folder)

    def test_layout(self):
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "pelorin")), "../lib/pelorin/pelorin")
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "pelorin-cli")), "../lib/pelorin/pelorin-cli")
        for path in ("lib/pelorin/pelorin", "lib/pelorin/pelorin-cli", "share/man/man1/pelorin-cli.1.gz",
                     "lib/pelorin/libvelmorsa.so", "lib/jni/libzentarikon.so",
                     "share/applications/" + DESKTOP_ID, "share/mime/packages/hr.zazudarer.Pelorin.xml",
                     "share/icons/hicolor/scalable/apps/hr.zazudarer.Pelorin.svg", "share/man/man1/pelorin.1.gz",
                     "share/doc/pelorin/copyright"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)

    def test_windowless_mode_uses_the_installed_trust_folder_and_logs_to_the_state_folder(self):
        path = os.path.join(self.inbox, "Paket_xml.ENC")
        shutil.copy(os.path.join(BANK, "Paket_xml.ENC"), path)
        done = self.run_installed(["-i" + path, "-o" + self.output, "-l"], pin="1234\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        written = os.path.join(self.output, "Paket.xml")
        with open(written, "rb") as a, open(os.path.join(BANK, "izvod.xml"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(self.records(os.path.join(self.state, "pelorin")),
                         ["+Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:%s/Paket.xml]" % (path, self.output)])
        self.assertEqual(os.stat(os.path.join(self.state, "pelorin")).st_mode & 0o777, 0o700)
        self.assertFalse(os.path.exists(os.path.join(self.program_folder, "pelorin.log")))

    def test_a_bank_file_that_fails_is_recorded_in_the_state_folder(self):
        path = os.path.join(self.inbox, "Promijenjen_txt.SGN")
        shutil.copy(os.path.join(BANK, "Promijenjen_txt.SGN"), path)
        done = self.run_installed(["-i" + path, "-o" + self.output, "-l"], pin="1234\n")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual([r[:1] for r in self.records(os.path.join(self.state, "pelorin"))], ["-"])

    def test_the_command_uses_the_installed_trust_folder(self):
        # signers reads the trust folder beside the program it was started through (the bin link).
        done = program_runs.run_with_pin([os.path.join(self.prefix, "bin", "pelorin-cli"), "signers",
                                          os.path.join(BANK, "Izvod_txt.SGN")], self.environment(), None, TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("lanac: doseže korijen\n", done.stdout.decode())

    def test_help_and_version_load_no_module(self):
        # A module list naming a module that is not there: loading it would leave a run-log record.
        with open(os.path.join(self.work, "user.ini"), "w") as user:
            user.write("[SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL]\nALL_DLL=dll=/nowhere/missing.so\n")
        for argument, first in (("--help", b"Uporaba: pelorin"), ("--version", b"pelorin (ORVIN Potpis datoteka) ")):
            done = self.run_installed([argument])
            self.assertEqual(done.returncode, 0)
            self.assertTrue(done.stdout.startswith(first), done.stdout)
            self.assertEqual(done.stderr, b"")
        self.assertFalse(os.path.exists(os.path.join(self.state, "pelorin", "pelorin.log")))
        # Anything else with them is no longer help: three arguments are the windowless mode.
        done = self.run_installed(["--help", "--version", "-l"])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(self.records(os.path.join(self.state, "pelorin")),
                         ["- greška pri učitavanju cryptoki biblioteke funkcija"])

    def test_desktop_entry_and_bank_files_open_with_the_program(self):
        for tool in ("desktop-file-validate", "update-desktop-database", "update-mime-database", "xdg-mime"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed")
        desktop = os.path.join(self.prefix, "share", "applications", DESKTOP_ID)
        check = subprocess.run(["desktop-file-validate", desktop], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual((check.returncode, check.stdout), (0, b""))
        with open(desktop, encoding="utf-8") as entry:
            lines = entry.read().splitlines()
        self.assertIn("Exec=pelorin %f", lines)
        self.assertIn("Name=ORVIN Potpis datoteka", lines)

        # A user's data folder holding only the installed files, as the freedesktop.org tools find them.
        data = os.path.join(self.work, "data")
        shutil.copytree(os.path.join(self.prefix, "share", "applications"), os.path.join(data, "applications"))
        shutil.copytree(os.path.join(self.prefix, "share", "mime"), os.path.join(data, "mime"))
        env = dict(os.environ, XDG_DATA_HOME=data, XDG_DATA_DIRS=os.path.join(self.work, "no-system-data"),
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"), HOME=self.work)
        env.pop("XDG_CURRENT_DESKTOP", None)
        env.pop("DESKTOP_SESSION", None)
        subprocess.run(["update-mime-database", os.path.join(data, "mime")], env=env, check=True)
        subprocess.run(["update-desktop-database", os.path.join(data, "applications")], env=env, check=True)

        # The type of each bank file name, from the MIME database the tool built (case-insensitive globs).
        with open(os.path.join(data, "mime", "globs2"), encoding="utf-8") as globs2:
            globs = [line.split(":") for line in globs2.read().splitlines() if not line.startswith("#")]
        def type_of(name):
            return sorted({mime for weight, mime, pattern, *flags in globs
                           if pattern.startswith("*.") and name.lower().endswith(pattern[1:].lower())})
        for name, mime in (("Paket_xml.ENC", "application/x-pelorin-encrypted"), ("izvod.enc", "application/x-pelorin-encrypted"),
                           ("Izvod_txt.SGN", "application/x-pelorin-signed"), ("izvod.sgn", "application/x-pelorin-signed")):
            self.assertEqual(type_of(name), [mime], name)
            default = subprocess.run(["xdg-mime", "query", "default", mime], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertEqual(default.stdout.decode().strip(), DESKTOP_ID, default.stderr)


if __name__ == "__main__":
    if not os.path.exists(SOFTHSM):
        print("SoftHSM2 is not installed")
        sys.exit(77)
    sys.argv[1:] = sys.argv[6:]
    unittest.main()

#!/usr/bin/env python3
"""The windowless mode as a process on a machine that other accounts share: inboxes others can write
(links, pipes, folders and devices under bank names, files named to forge records), outputs that
collide or would be wider than their input, limits, and the private temporary folder (inside any base,
its fallbacks when another user took it, stale run folders, the process's dumpable flag). Where a finding
needs a second user, the test makes one with useradd and is skipped, never passed, when it cannot.

usage: shared_machine_test.py PELORIN LIBVELMORSA TEST_PKI BANK_FILES SOFTHSM_TOKEN_DIR
Exit code 77 when SoftHSM2 is not installed."""
import fcntl
import os
import pwd
import shutil
import stat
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
CANNOT_OPEN = "Nastala je pogreška prilikom provjere datoteke \\r\\n%s\\r\\n >> Ulazna datoteka se ne može otvoriti !<<"
NOT_REGULAR = CANNOT_OPEN + " (nije obična datoteka)"
SUCCESS = "+Datoteka: %s je ISPRAVNO potpisana ! [Izlaz:%s]"


class SecondUser:
    """A user made for the tests with useradd, removed again at the end; None when it cannot be made."""
    name = None
    uid = gid = None

    @classmethod
    def make(cls):
        if cls.name is not None:
            return True
        if os.geteuid() != 0 or shutil.which("useradd") is None:
            return False
        name = "pelorintest%d" % os.getpid()
        made = subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            return False
        entry = pwd.getpwnam(name)
        cls.name, cls.uid, cls.gid = name, entry.pw_uid, entry.pw_gid
        return True

    @classmethod
    def remove(cls):
        if cls.name is not None:
            subprocess.run(["userdel", cls.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.name = None


class SharedMachine(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pelorin-shared-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.program = os.path.join(self.work, "program")
        program_runs.make_program_folder(self.program, PKI, PELORIN, VELMO)
        self.softhsm_conf = program_runs.softhsm_store(os.path.join(self.work, "store"), TOKEN)
        program_runs.write_module_settings(os.path.join(self.work, "user.ini"), SOFTHSM)
        self.inbox = os.path.join(self.work, "inbox")
        self.output = os.path.join(self.work, "output")
        self.temp = os.path.join(self.work, "temp")
        self.runtime = os.path.join(self.work, "runtime")
        for folder in (self.inbox, self.output, self.temp, self.runtime):
            os.makedirs(folder, mode=0o700)
        self.uid = os.getuid()
        self.user = None  # the uid the program runs as, when not ours

    def private_temp(self, uid=None):
        return os.path.join(self.temp, "pelorin-%d" % (self.uid if uid is None else uid))

    def bank_file(self, name, as_name=None, folder=None):
        path = os.path.join(folder or self.inbox, as_name or name)
        shutil.copy(os.path.join(BANK, name), path)
        return path

    def environment(self, **more):
        values = dict(SOFTHSM2_CONF=self.softhsm_conf, TMPDIR=self.temp, XDG_RUNTIME_DIR=self.runtime,
                      XDG_CACHE_HOME=os.path.join(self.work, "cache"), HOME=os.path.join(self.work, "home"))
        values.update(more)
        env = program_runs.windowless_environment(self.work, **{k: v for k, v in values.items() if v is not None})
        for key in [k for k, v in values.items() if v is None]:
            env.pop(key, None)
        return env

    def run_program(self, arguments, pin="1234\n", **environment):
        argv = [os.path.join(self.program, "pelorin")] + arguments
        env = self.environment(**environment)
        if self.user is None:
            done = program_runs.run_with_pin(argv, env, pin, TIMEOUT)
        else:
            read_end, write_end = os.pipe()
            os.write(write_end, pin.encode())
            os.close(write_end)
            env["PELORIN_PIN_FD"] = str(read_end)
            try:
                done = subprocess.run(argv, env=env, pass_fds=(read_end,), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=TIMEOUT, user=self.user, group=self.user_gid,
                                      extra_groups=[])
            finally:
                os.close(read_end)
        self.assertEqual(done.stdout, b"")
        return done.returncode

    def records(self):
        return program_runs.run_log_records(self.program)

    def same(self, written, original):
        with open(written, "rb") as a, open(os.path.join(BANK, original), "rb") as b:
            return a.read() == b.read()

    def assertNothingLeftInTemp(self):
        private = self.private_temp()
        left = os.listdir(private) if os.path.isdir(private) else []
        self.assertEqual(left, [], "nothing of the run stays in the temporary folder")

    def as_second_user(self):
        """Runs the program as the second user from here on: the work folder becomes theirs."""
        if not SecondUser.make():
            self.skipTest("a second user cannot be made here (needs root and useradd)")
        self.user, self.user_gid = SecondUser.uid, SecondUser.gid
        os.chmod(self.work, 0o755)
        for root, folders, files in os.walk(self.work):
            for name in folders + files:
                os.lchown(os.path.join(root, name), self.user, self.user_gid)
        os.lchown(self.work, self.user, self.user_gid)
        self.uid = self.user

    # ---- Inboxes that others can write

    def test_a_link_in_the_inbox_is_refused_and_its_target_never_read(self):
        private = os.path.join(self.work, "private")
        os.makedirs(private, mode=0o700)
        secret = self.bank_file("Paket_xml.ENC", folder=private)
        link = os.path.join(self.inbox, "Paket_xml.ENC")
        os.symlink(secret, link)
        good = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 1)
        self.assertEqual(self.records(), [SUCCESS % (good, os.path.join(self.output, "Izvod.txt")),
                                          "-" + NOT_REGULAR % link])
        self.assertEqual(os.listdir(self.output), ["Izvod.txt"], "the private file was never decrypted")
        # A single -i file that is a link is refused the same way.
        self.assertEqual(self.run_program(["-i" + link, "-o" + self.output, "-l"]), 1)
        self.assertEqual(self.records()[-1], "-" + NOT_REGULAR % link)
        self.assertEqual(os.listdir(self.output), ["Izvod.txt"])
        self.assertNothingLeftInTemp()

    def test_bank_named_entries_that_are_no_files_fail_and_never_block(self):
        os.mkfifo(os.path.join(self.inbox, "A_txt.SGN"))
        os.mkdir(os.path.join(self.inbox, "B_txt.SGN"))
        os.symlink(os.path.join(self.work, "missing"), os.path.join(self.inbox, "C_txt.ENC"))
        names = ["A_txt.SGN", "B_txt.SGN", "C_txt.ENC"]
        if os.geteuid() == 0:
            # A device under a bank name, as a link to /dev/zero swapped in would be: never read to the end.
            os.mknod(os.path.join(self.inbox, "D_txt.SGN"), 0o600 | stat.S_IFCHR, os.makedev(1, 5))
            names.append("D_txt.SGN")
        started = time.monotonic()
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 1)
        self.assertLess(time.monotonic() - started, TIMEOUT)
        self.assertEqual(self.records(), ["-" + NOT_REGULAR % os.path.join(self.inbox, name) for name in names])
        self.assertEqual(os.listdir(self.output), [])
        # Named alone, a pipe is refused as well.
        fifo = os.path.join(self.inbox, "A_txt.SGN")
        self.assertEqual(self.run_program(["-i" + fifo, "-o" + self.output, "-l"]), 1)
        self.assertEqual(self.records()[-1], "-" + NOT_REGULAR % fifo)
        self.assertNothingLeftInTemp()

    def test_an_inbox_that_cannot_be_listed_stops_the_mode(self):
        self.as_second_user()
        self.bank_file("Izvod_txt.SGN")
        os.chmod(self.inbox, 0o300)
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 2)
        self.assertEqual(self.records(), ["- ulazna mapa %s/ se ne može pročitati!" % self.inbox])

    def test_a_file_name_cannot_forge_a_record(self):
        forged = "+ 01.01.2026 10:00:00Datoteka: Izvod.SGN je ISPRAVNO potpisana !"
        name = "Lazna.SGN\r\n" + forged
        with open(os.path.join(self.inbox, name), "wb") as out:
            out.write(b"nothing the bank signed")
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 1)
        with open(os.path.join(self.program, "pelorin.log"), "rb") as log:
            lines = log.read().split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), 2, "one record, one line")
        self.assertTrue(lines[0].startswith(b"- "))
        self.assertIn(b"Lazna.SGN\\r\\n+ 01.01.2026", lines[0])
        self.assertEqual(self.records()[0][:1], "-")

    # ---- Outputs

    def test_outputs_that_collide_are_never_replaced_within_a_run(self):
        with open(os.path.join(self.output, "Izvod.txt"), "w") as old:
            old.write("from yesterday")
        paths = [self.bank_file("Izvod_txt.ENC"), self.bank_file("Izvod_txt.SGN"),
                 self.bank_file("Izvod_txt.SGN", "Izvod_txt.sgn")]
        self.assertEqual(self.run_program(["-i" + self.inbox, "-o" + self.output, "-l"]), 1)
        output = os.path.join(self.output, "Izvod.txt")
        taken = ("-Datoteka: %s je ISPRAVNO potpisana, ali sadržaj nije moguće zapisati u datoteku %s !"
                 " (tu je izlaznu datoteku već zapisala ista obrada)")
        self.assertEqual(self.records(), [SUCCESS % (paths[0], output), taken % (paths[1], output),
                                          taken % (paths[2], output)])
        self.assertTrue(self.same(output, "izvod.txt"), "the first file's content, replacing yesterday's")

    def test_the_output_is_never_wider_than_the_input(self):
        saved = os.umask(0o022)
        self.addCleanup(os.umask, saved)
        for mode, expected in ((0o600, 0o600), (0o640, 0o640), (0o644, 0o644), (0o666, 0o644)):
            path = self.bank_file("Izvod_txt.SGN")
            os.chmod(path, mode)
            # A third argument that is no switch: three arguments make the windowless mode.
            self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "x"]), 0)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.output, "Izvod.txt")).st_mode), expected,
                             oct(mode))

    # ---- Limits

    def test_a_switch_longer_than_the_mode_takes_stops_it(self):
        path = self.bank_file("Izvod_txt.SGN")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output + "/" + "x" * 2100, "-l"]), 2)
        self.assertEqual(self.records(), ["- argument je duži od 2000 znakova!"])
        self.assertEqual(os.listdir(self.output), [])

    def test_an_output_name_near_the_limit_is_written(self):
        stem = "N" * 240
        path = self.bank_file("Izvod_txt.SGN", stem + "_txt.SGN")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"]), 0)
        self.assertTrue(self.same(os.path.join(self.output, stem + ".txt"), "izvod.txt"))

    # ---- The temporary folder

    def test_a_tmpdir_others_may_write_holds_a_private_folder(self):
        os.chmod(self.temp, 0o777)
        path = self.bank_file("Paket_xml.ENC")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"]), 0)
        self.assertEqual(os.listdir(self.temp), ["pelorin-%d" % self.uid])
        info = os.lstat(self.private_temp())
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertNothingLeftInTemp()

    def test_a_link_at_the_private_folders_name_is_passed_over(self):
        os.chmod(self.temp, 0o777)
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        os.symlink(home, self.private_temp())
        path = self.bank_file("Paket_xml.ENC")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"]), 0)
        self.assertEqual(os.listdir(home), [], "nothing of the run went through the link")
        fallback = os.path.join(self.runtime, "pelorin")
        self.assertEqual(self.records()[0],
                         "- privremena mapa %s je odbijena (nije mapa, ili je simbolička veza); koristi se %s"
                         % (self.private_temp(), fallback))
        self.assertEqual(self.records()[1][:1], "+")
        self.assertEqual(os.listdir(fallback), [])

    def test_a_private_folder_taken_by_another_user_falls_back_with_one_record(self):
        if not SecondUser.make():
            self.skipTest("a second user cannot be made here (needs root and useradd)")
        # The other user was first: their folder under our name, open to anyone.
        os.chmod(self.work, 0o711)
        os.chmod(self.temp, 0o777)
        subprocess.run(["mkdir", "-m", "777", self.private_temp()], user=SecondUser.uid, group=SecondUser.gid,
                       extra_groups=[], check=True)
        # An encrypted file: a plain container is verified in one pass that needs no run folder.
        path = self.bank_file("Izvod_txt.ENC")
        refused = "- privremena mapa %s je odbijena (pripada drugom korisniku); koristi se %s"
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"]), 0)
        self.assertEqual(self.records()[0], refused % (self.private_temp(), os.path.join(self.runtime, "pelorin")))
        self.assertEqual(len(self.records()), 2)
        # Without a runtime folder the cache home serves.
        cache = os.path.join(self.work, "cache", "pelorin", "tmp")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "-l"], XDG_RUNTIME_DIR=None), 0)
        self.assertEqual(self.records()[2], refused % (self.private_temp(), cache))
        self.assertEqual(self.records()[3][:1], "+")
        self.assertEqual(os.listdir(cache), [])
        self.assertEqual(os.listdir(self.private_temp()), [], "the other user's folder got nothing")

    def test_run_folders_that_no_process_holds_are_removed(self):
        private = self.private_temp()
        os.makedirs(os.path.join(private, "SGNstale00001"))
        os.chmod(private, 0o700)
        with open(os.path.join(private, "SGNstale00001", "PLAIN"), "w") as plain:
            plain.write("left by a run that was killed")
        held = os.path.join(private, "SGNheld000001")
        os.makedirs(held)
        young = os.path.join(private, "SGNyoung00001")
        os.makedirs(young)
        # Left an hour ago: a folder changed within the last minute may be a run's that has not locked
        # it yet, and stays.
        for folder in (os.path.join(private, "SGNstale00001"), held):
            os.utime(folder, (time.time() - 3600, time.time() - 3600))
        descriptor = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, descriptor)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        # An encrypted file: a plain container is verified in one pass that needs no run folder.
        path = self.bank_file("Izvod_txt.ENC")
        self.assertEqual(self.run_program(["-i" + path, "-o" + self.output, "x"]), 0)
        self.assertEqual(sorted(os.listdir(private)), ["SGNheld000001", "SGNyoung00001"],
                         "a folder a living run holds stays, and one made just now")

    def test_the_process_is_not_dumpable_while_it_may_hold_a_pin(self):
        self.as_second_user()
        path = self.bank_file("Izvod_txt.SGN")
        read_end, write_end = os.pipe()
        env = self.environment()
        env["PELORIN_PIN_FD"] = str(read_end)
        # The PIN never comes: the mode waits for it, and its /proc files show whether it may be dumped.
        running = subprocess.Popen([os.path.join(self.program, "pelorin"), "-i" + path, "-o" + self.output, "-l"],
                                   env=env, pass_fds=(read_end,), user=self.user, group=self.user_gid,
                                   extra_groups=[], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(read_end)
        self.addCleanup(running.wait)
        self.addCleanup(running.kill)
        deadline = time.monotonic() + TIMEOUT
        owner = None
        while time.monotonic() < deadline and running.poll() is None:
            try:
                with open("/proc/%d/cmdline" % running.pid, "rb") as cmdline:
                    started = b"-i" in cmdline.read()
                if started:
                    time.sleep(0.5)
                    owner = os.stat("/proc/%d/status" % running.pid).st_uid
                    break
            except OSError:
                pass
            time.sleep(0.05)
        os.close(write_end)
        self.assertEqual(owner, 0, "a process that may not be dumped has its /proc files owned by root")


if __name__ == "__main__":
    if not os.path.exists(SOFTHSM):
        print("SoftHSM2 is not installed")
        sys.exit(77)
    sys.argv[1:] = sys.argv[6:]
    try:
        unittest.main()
    finally:
        SecondUser.remove()

"""What the tests that run the program as a process share: a program folder of its own, settings files
naming the modules, a SoftHSM2 token store of its own, an environment without a display, a run with the
PIN given through PELORIN_PIN_FD, and the run log's records."""
import os
import shutil
import subprocess

MODULES_KEY = "SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL"


def make_program_folder(folder, pki, *files):
    """The program's folder: the files (the program, libvelmorsa.so) and the test PKI's trust files."""
    os.makedirs(os.path.join(folder, "cacert"))
    for source in files:
        shutil.copy(source, folder)
    add_trust_files(folder, pki)


def add_trust_files(folder, pki):
    for name in ("RootCA.crt", "sgn.p7c"):
        shutil.copy(os.path.join(pki, "cacert", name), os.path.join(folder, "cacert"))


def write_module_settings(path, *modules):
    with open(path, "w") as user:
        user.write("[%s]\nALL_DLL=%s\n" % (MODULES_KEY, ";".join("dll=" + module for module in modules)))


def softhsm_store(folder, token_dir):
    """A copy of the fixture's token store (SoftHSM2 writes to it at log-in); the configuration's path."""
    shutil.copytree(os.path.join(token_dir, "tokens"), os.path.join(folder, "tokens"))
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as out:
        out.write("directories.tokendir = %s/tokens/\nobjectstore.backend = file\nlog.level = ERROR\n" % folder)
    return conf


def windowless_environment(work, **more):
    """The caller's environment without a display and without a PIN descriptor, settings files in work."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PELORIN_PIN_FD")}
    env.update(PELORIN_USER_SETTINGS=os.path.join(work, "user.ini"),
               PELORIN_MACHINE_SETTINGS=os.path.join(work, "machine.ini"))
    env.update(more)
    return env


def run_with_pin(argv, env, pin, timeout):
    """Runs argv with pin (None: no PELORIN_PIN_FD) on a pipe named by PELORIN_PIN_FD."""
    env = dict(env)
    pass_fds = ()
    if pin is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, pin.encode())
        os.close(write_end)
        env["PELORIN_PIN_FD"] = str(read_end)
        pass_fds = (read_end,)
    try:
        return subprocess.run(argv, env=env, pass_fds=pass_fds, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
    finally:
        if pin is not None:
            os.close(read_end)


def run_log_records(folder):
    """The records of the run log in folder: sign and text, the time stamp cut out."""
    path = os.path.join(folder, "pelorin.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", newline="") as log:
        return [line[0] + line[21:] for line in log.read().split("\r\n") if line]

#!/usr/bin/python3
"""A smart-card reader of the tests' own: pcscd in the foreground with the vpcd virtual reader driver,
private to this process, and our PIV card (piv_card.py) in it.

    virtual_reader.py WORK_FOLDER [--key REF:KEY.pem:CERT.der]... [--pin PIN] [--tries N]

Private: pcscd is handed a listening socket in WORK_FOLDER (socket activation, as systemd starts it),
reads the reader configuration from WORK_FOLDER/reader.conf.d, and the vpcd driver listens on a TCP
port pair no other test holds (a lock file per pair), so tests run side by side without meeting.

Protocol with the test, one line each way on standard input and output:
    ready SOCKET     pcscd runs and the card is in the reader; clients name SOCKET in PCSCLITE_CSOCK_NAME
    remove           -> removed    the card is taken out (power off, connection closed)
    insert           -> inserted   the card is put back in and powered (its PIN state starts afresh)
    quit, or the end of input      pcscd is stopped and the script ends
A line "skip REASON" and exit code 77 when pcscd or the driver cannot be started.

The card's exchanges with the reader go to WORK_FOLDER/apdu.log ("> command", "< response" in hex);
pcscd's own output to WORK_FOLDER/pcscd.log.

vpcd's protocol: every message is a two-byte big-endian length and that many bytes. From the reader,
one byte is a control code (0 power off, 1 power on, 2 reset, 4 send the ATR); anything longer is a
command APDU. The card answers the ATR request with the ATR and each APDU with its response; the
power codes get no answer.
"""

import ctypes
import fcntl
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import piv_card  # noqa: E402

# PELORIN_PCSCD names another daemon (a missing one shows how the tests skip).
PCSCD = os.environ.get("PELORIN_PCSCD", "/usr/sbin/pcscd")
VPCD_DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
FIRST_PORT = 36100  # away from vpcd's own 35963, so a system reader is never disturbed
PORT_PAIRS = 200
LOCK_FOLDER = "/tmp/pelorin-vpcd-ports"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def skip(reason):
    say("skip " + reason)
    sys.exit(77)


def port_free(port):
    for host in ("0.0.0.0", "127.0.0.1"):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((host, port))
        except OSError:
            return False
        finally:
            probe.close()
    return True


def claim_ports():
    """A port pair (vpcd opens two slots: port and port + 1) and the lock that keeps it ours."""
    os.makedirs(LOCK_FOLDER, mode=0o777, exist_ok=True)
    for pair in range(PORT_PAIRS):
        port = FIRST_PORT + 2 * pair
        lock = open(os.path.join(LOCK_FOLDER, "%d.lock" % port), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        if port_free(port) and port_free(port + 1):
            return port, lock
        lock.close()
    skip("no free port pair for the vpcd driver")


def die_with_parent():
    # pcscd goes when this script goes, however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start_pcscd(work, port):
    conf = os.path.join(work, "reader.conf.d")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "vpcd"), "w") as f:
        f.write('FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:%d\nLIBPATH %s\nCHANNELID %d\n' %
                (port, VPCD_DRIVER, port))
    path = os.path.join(work, "pcscd.comm")
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    listener.listen(64)
    # Socket activation: the socket as descriptor 3, LISTEN_FDS=1, LISTEN_PID the daemon's own.
    os.dup2(listener.fileno(), 3, inheritable=True)
    env = dict(os.environ, LISTEN_FDS="1")
    debug = ["-d"] if os.environ.get("PELORIN_PCSCD_DEBUG") else []
    log = open(os.path.join(work, "pcscd.log"), "w")
    daemon = subprocess.Popen(["/bin/sh", "-c", 'LISTEN_PID=$$ exec "$0" "$@"', PCSCD, "-f", "-c", conf] + debug,
                              pass_fds=(3,), env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              preexec_fn=die_with_parent)
    os.close(3)
    listener.close()
    return daemon, path


class Reader:
    def __init__(self, work, port, daemon, card):
        self.port = port
        self.daemon = daemon
        self.card = card
        self.atr = piv_card.make_atr()
        self.link = None
        self.buffer = b""
        self.log = open(os.path.join(work, "apdu.log"), "a")
        self.selector = selectors.DefaultSelector()
        self.selector.register(sys.stdin, selectors.EVENT_READ, "control")

    def connect(self, seconds=10.0):
        """Puts the card in: connects to the driver and waits until the reader has taken the ATR."""
        deadline = time.monotonic() + seconds
        while True:
            if self.daemon.poll() is not None:
                return "pcscd ended with status %d (see pcscd.log)" % self.daemon.returncode
            try:
                self.link = socket.create_connection(("127.0.0.1", self.port), timeout=1.0)
                break
            except OSError:
                if time.monotonic() > deadline:
                    return "the vpcd driver does not listen on port %d" % self.port
                time.sleep(0.05)
        self.link.settimeout(None)
        self.card.power_on()
        self.buffer = b""
        self.selector.register(self.link, selectors.EVENT_READ, "card")
        while True:
            if time.monotonic() > deadline:
                return "the reader never asked for the ATR"
            events = self.selector.select(timeout=max(0.0, deadline - time.monotonic()))
            for key, _ in events:
                if key.data == "card":
                    control = self.serve()
                    if control is None:
                        return "the reader closed the connection"
                    if control == 4:
                        return None
                else:
                    # Control lines wait until the card is in.
                    pass

    def remove(self):
        if self.link is not None:
            self.selector.unregister(self.link)
            self.link.close()
            self.link = None
        self.card.power_on()  # power is gone: nothing of the session survives

    def serve(self):
        """Reads what the reader sent and answers every complete message. Returns the last control code
        handled, -1 when only APDUs came, None when the reader closed the connection."""
        chunk = self.link.recv(65536 + 2)
        if not chunk:
            self.remove()
            return None
        self.buffer += chunk
        last = -1
        while len(self.buffer) >= 2:
            length = struct.unpack(">H", self.buffer[:2])[0]
            if len(self.buffer) < 2 + length:
                break
            message, self.buffer = self.buffer[2:2 + length], self.buffer[2 + length:]
            if length == 1:
                last = message[0]
                self.log.write("# control %d\n" % last)
                if last in (0, 1, 2):
                    self.card.power_on()
                if last == 4:
                    self.send(self.atr)
            else:
                response = self.card.process(message)
                # Logged before it is answered: once the test has its answer, the log holds the exchange.
                self.log.write("> %s\n< %s\n" % (message.hex().upper(), response.hex().upper()))
                self.log.flush()
                self.send(response)
            self.log.flush()
        return last

    def send(self, data):
        self.link.sendall(struct.pack(">H", len(data)) + data)

    def run(self):
        while True:
            for key, _ in self.selector.select():
                if key.data == "card":
                    self.serve()
                    continue
                line = sys.stdin.readline()
                command = line.strip()
                if not line or command == "quit":
                    return
                if command == "remove":
                    self.log.write("# removed\n")
                    self.remove()
                    say("removed")
                elif command == "insert":
                    self.log.write("# inserted\n")
                    problem = self.connect() if self.link is None else None
                    say("inserted" if problem is None else "error " + problem)
                else:
                    say("error unknown command " + command)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    work = args.pop(0)
    keys = {}
    pin, tries = "1234", 3
    while args:
        option = args.pop(0)
        value = args.pop(0) if args else ""
        if option == "--key":
            reference, key_file, cert_file = value.split(":")
            with open(key_file, "rb") as k, open(cert_file, "rb") as c:
                keys[int(reference, 16)] = piv_card.PivKey(k.read(), c.read())
        elif option == "--pin":
            pin = value
        elif option == "--tries":
            tries = int(value)
        else:
            print("unknown option " + option, file=sys.stderr)
            return 2
    for program in (PCSCD, VPCD_DRIVER):
        if not os.path.exists(program):
            skip(program + " is not installed")
    card = piv_card.PivCard(keys, pin=pin, tries=tries)
    port, lock = claim_ports()
    daemon, path = start_pcscd(work, port)
    try:
        reader = Reader(work, port, daemon, card)
        problem = reader.connect()
        if problem:
            skip(problem)
        say("ready " + path)
        reader.run()
    finally:
        daemon.terminate()
        try:
            daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        lock.close()
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())

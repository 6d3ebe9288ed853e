#!/usr/bin/python3
"""A smart-card reader of the tests' own: pcscd in the foreground with the vpcd virtual reader driver,
private to this process, and our PIV card (piv_card.py) in it.

    virtual_reader.py WORK_FOLDER [--key REF:KEY.pem:CERT.der]... [--pin PIN] [--tries N]

Private: pcscd is handed a listening socket in WORK_FOLDER (socket activation, as systemd starts it),
reads the reader configuration from WORK_FOLDER/reader.conf.d, and the vpcd driver listens on a TCP
port pair no other test holds (a lock file per pair), so tests run side by side without meeting. The
pairs lie outside the range the system hands out as the local ports of outgoing connections: there a
client of anything else running (or one of our own attempts to connect before vpcd listens) could take
the port first.

"ready" and "inserted" are said once pcscd tells its clients that the card is in the reader, "removed"
once it tells them the reader is empty (a thread of the script asks pcscd as any client does,
through libpcsclite, while the script goes on serving the card): the driver takes the card's ATR a
while before pcscd has powered it and says so, and a program started in between would find an empty
reader.

Protocol with the test, one line each way on standard input and output:
    ready SOCKET     pcscd runs and reports the card in the reader; clients name SOCKET in
                     PCSCLITE_CSOCK_NAME
    remove           -> removed    the card is taken out (power off, connection closed) and pcscd
                                   reports the reader empty
    insert           -> inserted   the card is put back in, and pcscd reports it (powered; its PIN
                                   state starts afresh)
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
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import piv_card  # noqa: E402

# PELORIN_PCSCD names another daemon (a missing one shows how the tests skip).
PCSCD = os.environ.get("PELORIN_PCSCD", "/usr/sbin/pcscd")
VPCD_DRIVER = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so"
PORT_PAIRS = 200
# How long pcscd may take to see the card come or go: under load it polls its readers late.
PCSCD_SECONDS = 30.0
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


def first_port():
    """The first port of our pairs: above the system's range of local ports for outgoing connections
    when there is room, else below it; away from vpcd's own 35963 either way, so a system reader is
    never disturbed."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(value) for value in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if 65535 - high >= 2 * PORT_PAIRS:
        return high + 1
    if low - 1024 - 2 * PORT_PAIRS > 0:
        return low - 2 * PORT_PAIRS
    return 36100


def claim_ports():
    """A port pair (vpcd opens two slots: port and port + 1) and the lock that keeps it ours."""
    os.makedirs(LOCK_FOLDER, mode=0o777, exist_ok=True)
    first = first_port()
    for pair in range(PORT_PAIRS):
        port = first + 2 * pair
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


class PcscView:
    """What pcscd tells its clients about our readers, asked through libpcsclite as any client asks."""

    SCARD_SCOPE_SYSTEM = 2
    SCARD_STATE_UNAWARE = 0x0000
    SCARD_STATE_PRESENT = 0x0020
    SCARD_AUTOALLOCATE = ctypes.c_ulong(-1).value

    class ReaderState(ctypes.Structure):
        # SCARD_READERSTATE of pcsc-lite on Linux: DWORD is unsigned long, MAX_ATR_SIZE 33.
        _fields_ = [("szReader", ctypes.c_char_p), ("pvUserData", ctypes.c_void_p),
                    ("dwCurrentState", ctypes.c_ulong), ("dwEventState", ctypes.c_ulong),
                    ("cbAtr", ctypes.c_ulong), ("rgbAtr", ctypes.c_ubyte * 33)]

    def __init__(self, socket_path):
        # Read by the library when it first connects: set before anything asks.
        os.environ["PCSCLITE_CSOCK_NAME"] = socket_path
        try:
            self.lib = ctypes.CDLL("libpcsclite.so.1")
        except OSError:
            skip("libpcsclite.so.1 is not installed")
        self.lib.SCardEstablishContext.argtypes = [ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p,
                                                   ctypes.POINTER(ctypes.c_long)]
        self.lib.SCardReleaseContext.argtypes = [ctypes.c_long]
        self.lib.SCardListReaders.argtypes = [ctypes.c_long, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.POINTER(ctypes.c_ulong)]
        self.lib.SCardGetStatusChange.argtypes = [ctypes.c_long, ctypes.c_ulong,
                                                  ctypes.POINTER(PcscView.ReaderState), ctypes.c_ulong]
        for name in ("SCardEstablishContext", "SCardReleaseContext", "SCardListReaders", "SCardGetStatusChange"):
            getattr(self.lib, name).restype = ctypes.c_long

    def when(self, present, seconds):
        """A descriptor that becomes readable once pcscd reports a card in its readers (present) or none
        (not present): b"y", or b"n" when that did not come within seconds. A thread of its own asks
        pcscd: pcscd answers a client only after the reader answered it, so the thread that serves the
        card must go on serving it meanwhile."""
        read_end, write_end = os.pipe()

        def ask():
            deadline = time.monotonic() + seconds
            answer = b"y"
            while self.card_present() != present:
                if time.monotonic() > deadline:
                    answer = b"n"
                    break
                time.sleep(0.05)
            os.write(write_end, answer)
            os.close(write_end)

        threading.Thread(target=ask, daemon=True).start()
        return read_end

    def card_present(self):
        """True when pcscd reports a card in one of its readers; False when none (or it cannot be
        asked yet)."""
        context = ctypes.c_long(0)
        if self.lib.SCardEstablishContext(self.SCARD_SCOPE_SYSTEM, None, None, ctypes.byref(context)) != 0:
            return False
        try:
            length = ctypes.c_ulong(0)
            if self.lib.SCardListReaders(context, None, None, ctypes.byref(length)) != 0 or length.value == 0:
                return False
            names = ctypes.create_string_buffer(length.value)
            if self.lib.SCardListReaders(context, None, names, ctypes.byref(length)) != 0:
                return False
            readers = [name for name in names.raw[:length.value].split(b"\0") if name]
            if not readers:
                return False
            states = (PcscView.ReaderState * len(readers))()
            for state, name in zip(states, readers):
                state.szReader = name
                state.dwCurrentState = self.SCARD_STATE_UNAWARE
            if self.lib.SCardGetStatusChange(context, 0, states, len(readers)) != 0:
                return False
            return any(state.dwEventState & self.SCARD_STATE_PRESENT for state in states)
        finally:
            self.lib.SCardReleaseContext(context)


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
    def __init__(self, work, port, daemon, card, pcsc):
        self.port = port
        self.daemon = daemon
        self.card = card
        self.pcsc = pcsc
        self.atr = piv_card.make_atr()
        self.link = None
        self.buffer = b""
        self.log = open(os.path.join(work, "apdu.log"), "a")
        self.selector = selectors.DefaultSelector()
        self.selector.register(sys.stdin, selectors.EVENT_READ, "control")

    def connect(self, seconds=PCSCD_SECONDS):
        """Puts the card in: connects to the driver and serves the card until pcscd reports it in the
        reader (it asks for the ATR to see a card, then powers it and asks again)."""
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
        reported = self.pcsc.when(True, max(0.0, deadline - time.monotonic()))
        self.selector.register(reported, selectors.EVENT_READ, "pcscd")
        atr_taken = False
        try:
            while True:
                # Control lines wait until the card is in; the card is served while pcscd is asked.
                for key, _ in self.selector.select():
                    if key.data == "card":
                        control = self.serve()
                        if control is None:
                            return "the reader closed the connection"
                        atr_taken = atr_taken or control == 4
                    elif key.data == "pcscd":
                        if os.read(reported, 1) == b"y":
                            return None
                        return "pcscd never reported the card" if atr_taken else "the reader never asked for the ATR"
        finally:
            self.selector.unregister(reported)
            os.close(reported)

    def wait_until_empty(self, seconds=PCSCD_SECONDS):
        """After removal: None once pcscd reports no card in its readers, else what went wrong. Nothing
        is left to serve: the connection to the driver is closed."""
        reported = self.pcsc.when(False, seconds)
        try:
            return None if os.read(reported, 1) == b"y" else "pcscd still reports the card"
        finally:
            os.close(reported)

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
                    problem = self.wait_until_empty()
                    say("removed" if problem is None else "error " + problem)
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
        reader = Reader(work, port, daemon, card, PcscView(path))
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

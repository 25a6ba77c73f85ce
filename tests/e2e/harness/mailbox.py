"""A real mailbox process in a fresh temporary home, for end-to-end tests.

The tests talk to it as stations do: over telnet (TelnetStation) or over
AX.25 through a soundmodem (radio.py). Nothing here reaches into the
program; it only writes the configuration files a sysop would write.
"""
import fcntl
import os
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DEFAULT_INIT = """; written by the end-to-end harness
boxaddress N0BBS.#TEST.USA.NOAM
sysopcall N0SYS
disable 0
pcisutc 1
"""


# Ports the tests give to the mailbox and its peers: below the kernel's
# ephemeral range (32768 and up by default), so that no outgoing connection
# or port-0 listener of any program is given one of them, and below 32768,
# the highest AGWPE port Direwolf accepts.
PORT_RANGE = (20000, 32000)
PORT_LOCKS = os.path.join(tempfile.gettempdir(), "tarn-e2e-ports")
_held_ports = []   # descriptors of the lock files of the ports this process holds


def _take_port_lock(port):
    """The descriptor of the port's lock file, locked for this process, or
    None when another holder (any test process on this machine) has it."""
    try:
        fd = os.open(os.path.join(PORT_LOCKS, str(port)), os.O_RDONLY | os.O_CREAT, 0o666)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd
    except OSError:
        os.close(fd)
        return None


def _nothing_listens(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def tcp_states(port):
    """The states (hex, as /proc/net/tcp writes them) of this machine's TCP
    sockets whose local port is port; read from /proc, so no program on the
    port sees a connection."""
    suffix = ":%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            fields = row.split()
            if fields[1].endswith(suffix):
                yield fields[3]


def port_listens(port):
    """True when a socket of this machine listens on the TCP port."""
    return "0A" in tcp_states(port)


def free_port():
    """A loopback TCP port for a listener of the test, reserved for this
    process until it ends: each port has a lock file in PORT_LOCKS, and a
    port is handed out only with its lock held, so two tests (in this
    process or any other, run at the same time) never get the same port,
    and only when nothing listens on it, so a program that chose it on its
    own is passed by."""
    os.makedirs(PORT_LOCKS, exist_ok=True)
    try:
        os.chmod(PORT_LOCKS, 0o1777)   # test runs of other users share it
    except OSError:
        pass
    low, high = PORT_RANGE
    first = random.randint(low, high)
    for i in range(high - low + 1):
        port = low + (first - low + i) % (high - low + 1)
        fd = _take_port_lock(port)
        if fd is None:
            continue
        if _nothing_listens(port):
            _held_ports.append(fd)
            return port
        os.close(fd)
    raise RuntimeError("no free port in %d..%d" % PORT_RANGE)


def stop_process(proc, timeout):
    """SIGTERM to a child by its PID, SIGKILL when it has not ended within
    timeout seconds; returns its exit status."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def wait_for(predicate, timeout=40):
    """True as soon as predicate() is, False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


class Mailbox:
    """Starts tarnmail headless in a temporary home; stop() ends it."""

    DOORS = ("http", "smtp", "pop3", "nntp")

    def __init__(self, binary, init=DEFAULT_INIT, telnet_port=None, agw="off", extra_link="", doors=()):
        """doors: the front ends to open ("smtp", "pop3" ...), each on a free
        port of its own (self.door_ports); the others are off, so that
        mailboxes side by side never compete for their default ports."""
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="tarn-e2e-")
        self.telnet_port = telnet_port or free_port()
        self.door_ports = {name: free_port() for name in doors}
        door_lines = "".join("%s %s\n" % (name, "127.0.0.1:%d" % self.door_ports[name] if name in self.door_ports
                                          else "off") for name in self.DOORS)
        with open(os.path.join(self.home, "init.trn"), "w") as f:
            f.write(init)
        with open(os.path.join(self.home, "link.trn"), "w") as f:
            f.write("telnet 127.0.0.1:%d\nagw %s\n%s%s" % (self.telnet_port, agw, door_lines, extra_link))
        self.proc = None

    def start(self, wait_for_telnet=True, console=False):
        """Starts the mailbox: headless, or with console=True on a pseudo
        terminal that the test types into as the sysop at the console."""
        env = dict(os.environ, TARNMAIL_HOME=self.home, TERM="xterm", LANG="C")
        self.log = open(os.path.join(self.home, "stdout.txt"), "wb")
        self.console = None
        if console:
            master, slave = pty.openpty()
            self.proc = subprocess.Popen([self.binary], cwd=self.home, env=env, stdin=slave, stdout=slave,
                                         stderr=self.log, start_new_session=True)
            os.close(slave)
            self.console = Console(master)
        else:
            self.proc = subprocess.Popen([self.binary, "/N"], cwd=self.home, env=env,
                                         stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        if wait_for_telnet:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    raise RuntimeError("mailbox ended at start: %s" % self.read("stdout.txt"))
                try:
                    socket.create_connection(("127.0.0.1", self.telnet_port), timeout=0.5).close()
                    return self
                except OSError:
                    time.sleep(0.1)
            raise RuntimeError("telnet port %d never opened" % self.telnet_port)
        return self

    def start_with_passwords(self, passwords):
        """Starts with the console, where the sysop logs in with "." and gives
        each call of passwords (call -> TTY password) its password; the
        sysop stays logged in at the console."""
        self.start(console=True)
        self.console.expect("login:")
        self.console.type(".")
        self.console.expect("-->")
        for call, password in passwords.items():
            self.console.type("ALTER %s TTYPW %s" % (call, password))
            self.console.expect("-->")
        return self

    def stop(self, timeout=20):
        """Orderly shutdown by SIGTERM; returns the exit status."""
        if self.proc is None:
            return None
        status = stop_process(self.proc, timeout)
        self.log.close()
        return status

    def telnet_connections(self):
        """How many connections the mailbox holds on its telnet port: those
        it has not closed yet on its side, accepted or still waiting for it."""
        held = ("01", "03", "08")   # established, SYN received, close wait
        return sum(1 for state in tcp_states(self.telnet_port) if state in held)

    def wait_telnet_idle(self, timeout=30):
        """Waits until the mailbox has closed every connection on its telnet
        port (after the test closed its callers); raises when it does not."""
        deadline = time.monotonic() + timeout
        while self.telnet_connections():
            if time.monotonic() > deadline:
                raise TimeoutError("the mailbox still holds %d telnet connections" % self.telnet_connections())
            time.sleep(0.05)

    def read(self, name):
        try:
            with open(os.path.join(self.home, name), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def messages(self, directory):
        """The message files of a board or user directory ("user/n0usr"), sorted."""
        path = os.path.join(self.home, directory)
        return sorted(n for n in os.listdir(path) if len(n) == 7) if os.path.isdir(path) else []

    def logbook(self):
        """The text of the newest log book file."""
        logs = sorted(os.listdir(os.path.join(self.home, "log")))
        return self.read("log/" + logs[-1]) if logs else ""

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Console:
    """The sysop's terminal: keys in, screen text out."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""

    def expect(self, text, timeout=10):
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        while want not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("console did not show %r; got %r" % (want, self.buf[-500:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    self.buf += os.read(self.fd, 4096)
                except OSError:
                    raise EOFError("console closed; got %r" % self.buf[-500:])
        i = self.buf.index(want) + len(want)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got.decode("latin-1")

    def type(self, line):
        for ch in (line + "\r").encode("latin-1"):
            os.write(self.fd, bytes([ch]))
            time.sleep(0.002)


class TelnetStation:
    """A station on the telnet port: lines in, text out, IAC handled."""

    def __init__(self, port, host="127.0.0.1", timeout=10, line_end=b"\r", source=None):
        # source: the local address to call from (127.0.0.x stand for other machines)
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.line_end = line_end  # what ends each line sent: CR, CR LF, CR NUL or LF
        self.buf = b""
        self.timeout = timeout
        self.options = []  # (command, option) of every negotiation received

    def _recv(self, deadline):
        self.sock.settimeout(max(0.05, deadline - time.monotonic()))
        data = self.sock.recv(4096)
        if not data:
            raise EOFError("connection closed; got so far: %r" % self.buf)
        # Answer no option negotiation; keep escaped 0xFF as data.
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0xFF and i + 1 < len(data):
                cmd = data[i + 1]
                if cmd == 0xFF:
                    out.append(0xFF)
                    i += 2
                    continue
                if cmd in (0xFB, 0xFC, 0xFD, 0xFE) and i + 2 < len(data):
                    self.options.append((cmd, data[i + 2]))
                    i += 3
                    continue
                i += 2
                continue
            out.append(b)
            i += 1
        self.buf += bytes(out)

    def expect(self, text, timeout=None):
        """Reads until text appears; returns everything up to and including it."""
        want = text.encode("latin-1") if isinstance(text, str) else text
        deadline = time.monotonic() + (timeout or self.timeout)
        while want not in self.buf:
            if time.monotonic() > deadline:
                raise TimeoutError("did not see %r; got %r" % (want, self.buf[-500:]))
            try:
                self._recv(deadline)
            except socket.timeout:
                pass
        i = self.buf.index(want) + len(want)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got.decode("latin-1")

    def send(self, line):
        data = line.encode("latin-1").replace(b"\xff", b"\xff\xff")
        self.sock.sendall(data + self.line_end)

    def close(self):
        self.sock.close()


def station_address(i):
    """The i-th of many loopback addresses (127.0.x.y) to call from: stations
    on different machines, each within the mailbox's logins per address."""
    return "127.0.%d.%d" % (1 + i // 250, 1 + i % 250)


def telnet_login(port, call, password, timeout=15, **station_args):
    """A station on the telnet port logged in as call with its TTY password
    (given by start_with_passwords), after the first prompt; timeout is the
    station's wait for each answer."""
    station = TelnetStation(port, timeout=timeout, **station_args)
    station.expect("login:")
    station.send(call)
    station.expect("password:")
    station.send(password)
    station.expect("-->")
    return station

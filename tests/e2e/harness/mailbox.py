"""A real mailbox process in a fresh temporary home, for end-to-end tests.

The tests talk to it as stations do: over telnet (TelnetStation) or over
AX.25 through a soundmodem (radio.py). Nothing here reaches into the
program; it only writes the configuration files a sysop would write.
"""
import os
import pty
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


def free_port():
    """A free TCP port on loopback, below 32768: Direwolf refuses higher
    AGWPE port numbers, and ports there stay clear of the ephemeral range."""
    import random
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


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


class Mailbox:
    """Starts tarnmail headless in a temporary home; stop() ends it."""

    def __init__(self, binary, init=DEFAULT_INIT, telnet_port=None, agw="off", extra_link=""):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="tarn-e2e-")
        self.telnet_port = telnet_port or free_port()
        with open(os.path.join(self.home, "init.trn"), "w") as f:
            f.write(init)
        with open(os.path.join(self.home, "link.trn"), "w") as f:
            f.write("telnet 127.0.0.1:%d\nagw %s\n%s" % (self.telnet_port, agw, extra_link))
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

    def read(self, name):
        try:
            with open(os.path.join(self.home, name), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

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

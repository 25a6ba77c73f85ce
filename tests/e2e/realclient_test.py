"""The clients people really use on the telnet port of the real program:
Debian's telnet on a terminal (it ends lines with CR LF), netcat (bare LF)
and a client that ends lines the telnet standard's way (CR NUL). Each gets
the password prompt, hides the password where it can, and gets the answer
of every command at once, not when more output has piled up."""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, TelnetStation  # noqa: E402

BINARY = None
ANSWER_TIMEOUT = 5   # generous: the answer normally comes within milliseconds
COMMANDS = (("VERSION", "PR-Interface"), ("PS", "N0USR"))   # a command and a text of its answer


class Terminal:
    """A program on a pseudo terminal: keys in, screen text out."""

    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(argv[0], argv)
        self.screen = b""

    def expect(self, text, timeout=ANSWER_TIMEOUT):
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        while want not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("did not see %r; screen %r" % (want, self.screen[-400:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    raise EOFError("terminal closed; screen %r" % self.screen[-400:])
                self.screen += data
        i = self.screen.index(want) + len(want)
        got, self.screen = self.screen[:i], self.screen[i:]
        return got.decode("latin-1")

    def type(self, line):
        os.write(self.fd, line.encode("latin-1") + b"\r")   # the Return key

    def echo_off(self, timeout=ANSWER_TIMEOUT):
        """True once the program has turned the terminal's echo off (as
        telnet does when the mailbox offers to echo); a person types only
        after seeing that, so the test waits for it too."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not termios.tcgetattr(self.fd)[3] & termios.ECHO:
                return True
            time.sleep(0.01)
        return False

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Netcat:
    """netcat on pipes: each line is sent with a bare LF."""

    def __init__(self, port):
        self.proc = subprocess.Popen(["nc", "127.0.0.1", str(port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.got = b""

    def expect(self, text, timeout=ANSWER_TIMEOUT):
        want = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while want not in self.got:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("did not see %r; got %r" % (want, self.got[-400:]))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                data = os.read(fd, 4096)
                if not data:
                    raise EOFError("connection closed; got %r" % self.got[-400:])
                self.got += data
        i = self.got.index(want) + len(want)
        out, self.got = self.got[:i], self.got[i:]
        return out.decode("latin-1")

    def type(self, line):
        self.proc.stdin.write(line.encode("latin-1") + b"\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class RealClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY).start_with_passwords({"N0USR": "s3cret"})

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, "mailbox exit status %r" % status

    def session(self, client, name):
        """Logs in, then times the commands from the line end to their answer."""
        client.expect("login:")
        client.type("N0USR")
        client.expect("password:")
        client.type("s3cret")
        client.expect("-->", timeout=15)
        for command, answer in COMMANDS:
            start = time.monotonic()
            client.type(command)
            client.expect(answer)
            print("%s: answer to %s after %.3f s" % (name, command, time.monotonic() - start), file=sys.stderr)
            client.expect("-->")

    @unittest.skipUnless(shutil.which("telnet"), "Debian's telnet is not installed")
    def test_debian_telnet_on_a_terminal(self):
        term = Terminal(["telnet", "127.0.0.1", str(self.box.telnet_port)])
        try:
            term.expect("login:")
            term.type("N0USR")
            term.expect("password:")
            self.assertTrue(term.echo_off(), "telnet kept echoing at the password prompt")
            term.type("s3cret")
            shown = term.expect("-->", timeout=15)
            self.assertNotIn("s3cret", shown, "the password was echoed")
            for command, answer in COMMANDS:
                start = time.monotonic()
                term.type(command)
                term.expect(answer)
                print("telnet: answer to %s after %.3f s" % (command, time.monotonic() - start),
                      file=sys.stderr)
                term.expect("-->")
            term.type("QUIT")
            term.expect("Connection closed")
        finally:
            term.close()

    @unittest.skipUnless(shutil.which("nc"), "netcat is not installed")
    def test_netcat_with_bare_line_feeds(self):
        nc = Netcat(self.box.telnet_port)
        try:
            self.session(nc, "nc")
        finally:
            nc.close()

    def test_lines_ended_with_cr_nul(self):
        station = TelnetStation(self.box.telnet_port, line_end=b"\r\0")
        station.type = station.send
        try:
            self.session(station, "CR NUL")
            # CR NUL stays one line end: no empty line reaches the command loop.
            station.type("VERSION")
            answer = station.expect("-->")
            self.assertNotIn("-->", answer[:-3])
        finally:
            station.close()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

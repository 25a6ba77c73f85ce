"""Hostile callers on the telnet port of the real program: connections that
never send anything, floods of callers, and password guessing. Each caller
gets a prompt or one line saying why it is turned away, connections that
never log in cannot keep a new caller from the login prompt, and guessing
locks out the guessing address while the real user still gets in.
Addresses 127.0.0.x stand for other machines."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import DEFAULT_INIT, Mailbox, TelnetStation  # noqa: E402

BINARY = None
PROMPT_TIMEOUT = 5


def connect(port, source):
    return socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))


def first_words(sock, timeout):
    """What a caller gets first: 'prompt', 'refused' (a line starting
    '***'), or 'nothing' (closed without a word, or silence)."""
    sock.settimeout(0.2)
    got = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        got += data
        if b"login:" in got:
            return "prompt", got
        if b"***" in got and b"\r\n" in got[got.index(b"***"):]:
            return "refused", got
    return "nothing", got


def silent_connections(port, sources):
    socks = []
    for source in sources:
        try:
            socks.append(connect(port, source))
        except OSError:
            pass
    return socks


class Crowds(unittest.TestCase):
    """Default limits."""

    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY)
        cls.box.start()

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, "mailbox exit status %r" % status

    def new_caller_gets_the_prompt(self, silent_sources, what):
        socks = silent_connections(self.box.telnet_port, silent_sources)
        try:
            # The mailbox has taken or turned away every silent one.
            deadline = time.monotonic() + 10
            for s in socks:
                first_words(s, max(0.5, deadline - time.monotonic()))
            start = time.monotonic()
            station = TelnetStation(self.box.telnet_port, source="127.0.0.2")
            station.expect("login:", timeout=PROMPT_TIMEOUT)
            print("%s: login prompt after %.3f s" % (what, time.monotonic() - start), file=sys.stderr)
            station.close()
        finally:
            for s in socks:
                s.close()
        self.box.wait_telnet_idle()

    def test_silent_connections_of_one_address(self):
        self.new_caller_gets_the_prompt(["127.0.0.1"] * 80, "80 silent of one address")

    def test_silent_connections_of_many_addresses(self):
        self.new_caller_gets_the_prompt(["127.0.1.%d" % (i + 1) for i in range(80)], "80 silent of 80 addresses")

    def test_every_one_of_a_crowd_hears_something(self):
        for what, sources in (("one address", ["127.0.0.1"] * 200),
                              ("200 addresses", ["127.0.2.%d" % (i + 1) for i in range(200)])):
            socks = silent_connections(self.box.telnet_port, sources)
            self.assertEqual(len(socks), 200)
            outcome = {"prompt": 0, "refused": 0, "nothing": 0}
            start = time.monotonic()
            for s in socks:
                kind, got = first_words(s, max(0.5, start + 10 - time.monotonic()))
                outcome[kind] += 1
            print("200 callers of %s: %r after %.2f s" % (what, outcome, time.monotonic() - start),
                  file=sys.stderr)
            for s in socks:
                s.close()
            self.assertEqual(outcome["nothing"], 0, what)
            self.assertGreater(outcome["prompt"], 0, what)
            self.box.wait_telnet_idle()


LIMITS = DEFAULT_INIT + "logintimeout 2\nloginfails 3\nloginlock 1\n"


class Limits(unittest.TestCase):
    """Short limits, so that timeouts and locks show within seconds."""

    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY, init=LIMITS).start_with_passwords({"N0USR": "s3cret"})

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, "mailbox exit status %r" % status

    def test_an_unanswered_prompt_ends_with_a_line(self):
        for answered in ("", "N0USR"):
            station = TelnetStation(self.box.telnet_port, source="127.0.0.5")
            station.expect("login:")
            if answered:
                station.send(answered)
                station.expect("password:")
            start = time.monotonic()
            station.expect("*** Login timeout.\r\n", timeout=10)
            print("login timeout after %.2f s" % (time.monotonic() - start), file=sys.stderr)
            with self.assertRaises(EOFError):
                station.expect("never", timeout=5)
            station.close()

    def test_guessing_locks_the_address_but_not_the_user(self):
        guesser = TelnetStation(self.box.telnet_port, source="127.0.0.3")
        guesser.expect("login:")
        for i in range(3):
            guesser.send("N0USR")
            guesser.expect("password:")
            start = time.monotonic()
            guesser.send("guess%d" % i)
            guesser.expect("login incorrect")
            if i < 2:
                guesser.expect("login:", timeout=10)
                print("failure %d: next prompt after %.2f s" % (i + 1, time.monotonic() - start), file=sys.stderr)
        guesser.expect("sorry.")
        guesser.close()
        again = TelnetStation(self.box.telnet_port, source="127.0.0.3")
        again.expect("*** Too many failed logins from your address, please try again later.\r\n")
        again.close()
        # The real user, elsewhere, is not held up.
        user = TelnetStation(self.box.telnet_port, source="127.0.0.4")
        user.expect("login:")
        user.send("N0USR")
        user.expect("password:")
        start = time.monotonic()
        user.send("s3cret")
        user.expect("-->", timeout=15)
        print("the real user logged in %.2f s after the password" % (time.monotonic() - start), file=sys.stderr)
        user.send("QUIT")
        user.close()
        pwlog = self.box.read("trace/pwlog.trn")
        self.assertEqual(pwlog.count("N0USR via TCP/IP    tty login failure from 127.0.0.3"), 3, pwlog)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

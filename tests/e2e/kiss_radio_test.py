"""The mailbox on a real AX.25 channel with its own AX.25 stack: two Direwolf
soundmodems wired audio to audio; the mailbox speaks KISS to modem B's KISS
port, the test is a station on modem A's AGWPE port (Direwolf's own AX.25
stack) that connects over the air, logs in, sends and reads a mail of 2 KB,
and hears the mail beacon. The same session runs once more through a KISS
proxy that loses every 5th frame. Then two mailboxes forward over the air,
one on modem A's KISS port (our stack), one on modem B's AGWPE port
(Direwolf's): either one calls, mail goes both ways in the connection,
through a KISS proxy that loses every 5th frame."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, free_port  # noqa: E402
from harness.radio import AgwClient, KissProxy, RadioPair  # noqa: E402
from forward_test import INIT as FORWARD_INIT, messages, sysop as sysop_console, wait_for  # noqa: E402

BINARY = None

# A 2 KB mail text: numbered lines, so that a lost or doubled frame shows.
MAIL_LINES = ["line %02d of the two kilobyte mail over KISS ......" % i for i in range(40)]
# Through the lossy channel a shorter mail: still several frames each way,
# each loss costing a retry timeout of air time.
SHORT_LINES = MAIL_LINES[:12]


def session(test, station, call_to):
    station.send_frame("X", "N0USR")
    station.wait_frame("X")
    station.send_frame("C", "N0USR", call_to)
    station.wait_frame("C", timeout=30)
    test.assertIn("Tarnmail", station.received_text("-->", timeout=60))


def command(station, call_to, line, until="-->", timeout=90):
    station.send_frame("D", "N0USR", call_to, line.encode("latin-1") + b"\r")
    return station.received_text(until, timeout=timeout)


def start_box(cls, lossy):
    cls.port_a, cls.port_b, cls.kiss_b = free_port(), free_port(), free_port()
    cls.radio = RadioPair(cls.port_a, cls.port_b, kiss_b=cls.kiss_b)
    cls.proxy = None
    kiss = cls.kiss_b
    if lossy:
        kiss = free_port()
        cls.proxy = KissProxy(kiss, cls.kiss_b, drop_every=5)
        cls.proxy.start()
    cls.box = Mailbox(BINARY, extra_link="kiss 127.0.0.1:%d 0 VHF\ntxdelay 10\n" % kiss)
    with open(os.path.join(cls.box.home, "crontab.trn"), "w") as f:
        f.write("; beacon every minute for the test\n*   *    *     *       *   beacon\n")
    with open(os.path.join(cls.box.home, "beacon.trn"), "w") as f:
        f.write("N0BBS MAIL\n")
    cls.box.start()


def stop_box(cls):
    status = cls.box.stop()
    if cls.proxy:
        cls.proxy.stop()
    cls.radio.stop()
    cls.box.cleanup()
    assert status == 0, "mailbox exit status %r" % status


class MailSession:
    lines = MAIL_LINES

    def test_send_and_read_a_mail(self):
        station = AgwClient(self.port_a)
        try:
            session(self, station, "N0BBS-8")
            command(station, "N0BBS-8", "SP N0USR @ N0BBS", until="Title:")
            command(station, "N0BBS-8", "Two kilobytes over KISS", until="/EX")
            text = "\r".join(self.lines) + "\r/EX"
            self.assertIn("Saved:", command(station, "N0BBS-8", text, timeout=150))
            mail = command(station, "N0BBS-8", "READ N0USR 1", timeout=150)
            self.assertIn("Subj: Two kilobytes over KISS", mail)
            got = [l for l in mail.replace("\r", "\n").split("\n") if l.startswith("line ")]
            self.assertEqual(got, self.lines)
            station.send_frame("D", "N0USR", "N0BBS-8", b"QUIT\r")
            station.wait_frame("d", timeout=90)
        finally:
            station.close()
        log = self.box.read("log/" + sorted(os.listdir(os.path.join(self.box.home, "log")))[-1])
        self.assertIn("N0USR", log)


@unittest.skipUnless(shutil.which("direwolf"), "direwolf is not installed")
class KissOverTheAir(MailSession, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_box(cls, lossy=False)

    @classmethod
    def tearDownClass(cls):
        stop_box(cls)

    # Named to run after the mail session, by when the crontab's minute for
    # the beacon has mostly passed.
    def test_then_the_mail_beacon_is_heard(self):
        station = AgwClient(self.port_a)
        try:
            station.send_frame("m")  # monitor the channel
            deadline = time.monotonic() + 100
            while True:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, "no beacon heard")
                kind, frm, to, data = station.wait_frame("U", timeout=left)
                if frm.startswith("N0BBS") and to == "MAIL":
                    break
        finally:
            station.close()


@unittest.skipUnless(shutil.which("direwolf"), "direwolf is not installed")
class KissThroughALossyChannel(MailSession, unittest.TestCase):
    """Every 5th frame between the mailbox and its TNC is lost."""

    lines = SHORT_LINES

    @classmethod
    def setUpClass(cls):
        start_box(cls, lossy=True)

    @classmethod
    def tearDownClass(cls):
        stop_box(cls)

    def test_send_and_read_a_mail(self):
        super().test_send_and_read_a_mail()
        self.assertGreater(self.proxy.dropped, 3)


def write_mail(console, to, title, text):
    console.type("SP %s %s" % (to, title))
    console.expect("\n")
    console.type(text)
    console.type("/EX")
    console.expect("-->")


def stored(box, user):
    names = messages(box, "user/" + user)
    return box.read("user/%s/%s" % (user, names[0])) if names else ""


@unittest.skipUnless(shutil.which("direwolf"), "direwolf is not installed")
class ForwardBetweenKissAndAgwpe(unittest.TestCase):
    """N0AAA on modem A's KISS port (through a proxy that loses every 5th
    frame) and N0BBB on modem B's AGWPE port: the caller's mail goes out,
    the other's comes back in the same connection."""

    def setUp(self):
        port_a, port_b, kiss_a, lossy = free_port(), free_port(), free_port(), free_port()
        self.radio = RadioPair(port_a, port_b, call_a="N0AAA", call_b="N0BBB", kiss_a=kiss_a)
        self.proxy = KissProxy(lossy, kiss_a, drop_every=5)
        self.proxy.start()
        self.a = Mailbox(BINARY, init=FORWARD_INIT.format(call="N0AAA"),
                         extra_link="kiss 127.0.0.1:%d 0 VHF\ntxdelay 10\n" % lossy)
        self.b = Mailbox(BINARY, init=FORWARD_INIT.format(call="N0BBB"), agw="127.0.0.1:%d" % port_b)

    def tearDown(self):
        statuses = [box.stop() for box in (self.a, self.b)]
        self.proxy.stop()
        self.radio.stop()
        for box in (self.a, self.b):
            box.cleanup()
        self.assertEqual(statuses, [0, 0])

    def forward(self, caller):
        """caller: the mailbox that starts the forward (its mail is queued
        last, which starts it at once); the other one waits (-D)."""
        for box, partner in ((self.a, "N0BBB"), (self.b, "N0AAA")):
            with open(os.path.join(box.home, "fwd.trn"), "w") as f:
                f.write("%s  AAAAAAAAAAAAAAAAAAAAAAAA %s-8%s\n       %s\n"
                        % (partner, partner.lower(), "" if box is caller else " -D", partner))
        waiting = self.b if caller is self.a else self.a
        waiting.start(console=True)
        write_mail(sysop_console(waiting), *self.mail_of(waiting))
        caller.start(console=True)
        write_mail(sysop_console(caller), *self.mail_of(caller))
        trace = lambda: self.a.read("trace/t_n0bbb.trn")[-2000:]  # noqa: E731
        self.assertTrue(wait_for(lambda: stored(self.b, "n0usr"), 240), trace())
        mail = stored(self.b, "n0usr")
        self.assertIn("Over the air", mail)
        self.assertIn("Carried by our own AX.25.", mail)
        self.assertIn("@:N0AAA.#TEST.USA.NOAM", mail)
        self.assertTrue(wait_for(lambda: stored(self.a, "n0bck"), 120), trace())
        self.assertIn("Sent the other way over AGWPE.", stored(self.a, "n0bck"))
        self.assertGreater(self.proxy.dropped, 0)

    def mail_of(self, box):
        if box is self.a:
            return "N0USR @ N0BBB", "Over the air", "Carried by our own AX.25."
        return "N0BCK @ N0AAA", "Coming back", "Sent the other way over AGWPE."

    def test_the_kiss_mailbox_calls(self):
        self.forward(caller=self.a)

    def test_the_agwpe_mailbox_calls(self):
        self.forward(caller=self.b)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

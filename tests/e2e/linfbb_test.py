"""Forwarding with LinFBB, the mailbox most sysops run, in each of its three
forward modes: B1 compressed, FB uncompressed and plain ASCII (MBL).

Per mode one LinFBB N0FBB and one Tarnmail N0TRN forward in two sessions,
each with personal mail and bulletins both ways: first LinFBB calls us,
then we call LinFBB. The first session carries a body with empty lines,
a line of exactly 300 characters and 8-bit text, the second a 100 KB body
(in B1) and one bulletin per side whose BID the other side already has,
which must be refused. Every body must arrive line for line and byte for byte, and
both queues must be empty afterwards.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.cutproxy import CutProxy  # noqa: E402
from harness.linfbb import LinFbb, available  # noqa: E402
from harness.mailbox import Mailbox, TelnetStation, free_port, wait_for  # noqa: E402

BINARY = None

INIT = """; written by the LinFBB forward test
boxaddress N0TRN.#TEST.USA.NOAM
sysopcall N0SYS
disable 0
pcisutc 1
fwdtrace 1
holdtime 0
"""

# The partner line of LinFBB as a sysop types it: reached over telnet, our
# call and TTY password answer its login prompts; -U: end the session once
# both sides are done instead of waiting for new mail; -D: no forward starts
# by itself when a mail is queued (the test starts every session).
FWD_TRN = """N0FBB  AAAAAAAAAAAAAAAAAAAAAAAA 127.0.0.1:{port}/=N0TRN=trnpass
       N0FBB WW USA -U -D
"""


def special_body(tag):
    """Empty lines, a line of exactly 300 characters, 8-bit text."""
    return ["BEGIN " + tag, "First paragraph.", "", "x" * 299 + "y", "after the long line", "", "",
            "8-bit: " + "".join(chr(c) for c in range(0xA0, 0xFF)), "", "last line", "END " + tag]


def big_body(tag):
    """About 100 KB of varied text lines."""
    lines = ["BEGIN " + tag]
    n = 0
    while sum(len(line) + 2 for line in lines) < 100 * 1024:
        n += 1
        lines.append("%05d %s" % (n, " ".join("w%x" % ((n * 7919 + k * 104729) % 65521) for k in range(36))))
        if n % 10 == 0:
            lines.append("")
    lines.append("END " + tag)
    return lines


def body_of(raw, tag):
    """The lines from BEGIN tag to END tag in a stored message, whatever its
    line ends (LF here, CR LF at LinFBB); None when it is not there."""
    text = raw.decode("latin-1")
    begin = text.find("BEGIN " + tag)
    end = text.find("END " + tag)
    if begin < 0 or end < 0:
        return None
    return re.split(r"\r\n|\n", text[begin:end + len("END " + tag)])


class TarnUser:
    """A user on our telnet port who writes mail."""

    def __init__(self, box, call, password):
        self.station = TelnetStation(box.telnet_port, timeout=20)
        self.station.expect("login:")
        self.station.send(call)
        self.station.expect("password:")
        self.station.send(password)
        self.station.expect("-->")

    def write(self, command, title, lines):
        s = self.station
        s.send(command)
        s.expect("Title:")
        s.send(title)
        s.expect("/EX")
        for line in lines:
            s.send(line)
        s.send("/EX")
        got = s.expect("-->", timeout=60)
        if "Saved:" not in got:
            raise RuntimeError("not saved: %r" % got[-300:])

    def close(self):
        self.station.send("Q")
        self.station.close()


@unittest.skipUnless(available(), "LinFBB (Debian package fbb) is not installed")
class LinFbbForward:
    """The sessions of one mode; the subclasses below name the mode."""
    MODE = None
    BIG = False
    CUT = False

    @classmethod
    def setUpClass(cls):
        cls.box = cls.fbb = None
        try:
            cls.start_pair()
        except BaseException:
            cls.stop_pair()
            raise

    @classmethod
    def tearDownClass(cls):
        status = cls.stop_pair()
        assert status == 0, "mailbox exit status %r" % status

    @classmethod
    def start_pair(cls):
        cls.box = Mailbox(BINARY, init=INIT)
        fbb_telnet, fbb_console = free_port(), free_port()
        to_us, to_fbb = cls.box.telnet_port, fbb_telnet
        if cls.CUT:
            # Both directions through relays that can break the link.
            cls.cut_in = CutProxy(cls.box.telnet_port, free_port())
            cls.cut_out = CutProxy(fbb_telnet, free_port())
            to_us, to_fbb = cls.cut_in.port, cls.cut_out.port
        cls.fbb = LinFbb("N0FBB", fbb_telnet, fbb_console, "N0TRN", to_us, "fbbpass", mode=cls.MODE)
        with open(os.path.join(cls.box.home, "fwd.trn"), "w") as f:
            f.write(FWD_TRN.format(port=to_fbb))
        cls.fbb.start()
        cls.fbb.add_users([("N0TRN", "trnpass", True), ("N0USR", "usrpass", False)])
        cls.box.start(console=True)
        c = cls.box.console
        c.expect("login:")
        c.type(".")
        c.expect("-->")
        for line in ["ALTER N0FBB TTYPW fbbpass", "ALTER N0USR TTYPW usrpass"]:
            c.type(line)
            c.expect("-->")

    @classmethod
    def stop_pair(cls):
        status = None
        if cls.box:
            status = cls.box.stop()
            cls.box.cleanup()
        if cls.fbb:
            cls.fbb.cleanup()
        for proxy in ("cut_in", "cut_out"):
            if getattr(cls, proxy, None):
                getattr(cls, proxy).close()
        return status

    # Where things are ----------------------------------------------------

    def trace(self):
        return self.box.read("trace/t_n0fbb.trn")

    def sessions_ended(self):
        return len(re.findall(r"---- (logout|disconnect|kill)", self.trace()))

    def our_messages(self):
        """Raw text of every message file below our home."""
        out = []
        for top, _, files in os.walk(self.box.home):
            rel = os.path.relpath(top, self.box.home)
            if rel.split(os.sep)[0] in ("trace", "fwd", "temp", "msg"):
                continue
            for name in files:
                if len(name) == 7:
                    with open(os.path.join(top, name), "rb") as f:
                        out.append(f.read())
        return out

    def ours_with(self, tag):
        return [b for b in (body_of(m, tag) for m in self.our_messages()) if b is not None]

    def theirs_with(self, tag):
        return [b for b in (body_of(m, tag) for _, m in self.fbb.messages()) if b is not None]

    def our_queue(self):
        """Live entries of our queues for N0FBB."""
        live = []
        for kind in "ui":
            for line in self.box.read("fwd/%s_n0fbb.trn" % kind).splitlines():
                if line and line[0] != " ":
                    live.append(line)
        return live

    def session(self, start):
        before = self.sessions_ended()
        start()
        self.assertTrue(wait_for(lambda: self.sessions_ended() > before, timeout=120),
                        "the session did not end:\n" + self.trace()[-3000:])

    # The sessions --------------------------------------------------------

    def forward_both_ways(self):
        mode = self.MODE
        fbb_user = self.fbb.login("N0USR", "usrpass")
        our_user = TarnUser(self.box, "N0USR", "usrpass")
        # The mail of the first session, and the local bulletins whose BIDs
        # the other side will propose in the second.
        self.fbb.write_mail(fbb_user, "SP N0ABC @ N0TRN", "Personal from LinFBB", special_body("fbb-p1"))
        self.fbb.write_mail(fbb_user, "SB TEST @ WW", "Bulletin from LinFBB", ["BEGIN fbb-b1", "END fbb-b1"])
        self.fbb.write_mail(fbb_user, "SB LOCAL $DUPF%s" % mode, "Kept at LinFBB", ["BEGIN dupf", "END dupf"])
        our_user.write("SP N0USR @ N0FBB", "Personal from Tarnmail", special_body("trn-p1"))
        our_user.write("SB TEST @ WW", "Bulletin from Tarnmail", ["BEGIN trn-b1", "END trn-b1"])
        our_user.write("SB LOCAL $DUPT%s" % mode, "Kept here", ["BEGIN dupt", "END dupt"])

        # LinFBB calls us.
        self.session(self.fbb.forward_now)
        self.assertEqual(self.ours_with("fbb-p1"), [special_body("fbb-p1")], self.trace()[-3000:])
        self.assertEqual(self.theirs_with("trn-p1"), [special_body("trn-p1")], self.trace()[-3000:])
        self.assertEqual(len(self.ours_with("fbb-b1")), 1)
        self.assertEqual(len(self.theirs_with("trn-b1")), 1)

        # The second session: the duplicates, new personal mail (big bodies
        # where they are cut into compressed blocks; LinFBB takes text at
        # about 5 KB/s, so the uncompressed modes send small ones).
        fbb_p2, trn_p2 = (big_body("fbb-p2"), big_body("trn-p2")) if self.BIG else \
            (["BEGIN fbb-p2", "second", "END fbb-p2"], ["BEGIN trn-p2", "second", "END trn-p2"])
        self.fbb.write_mail(fbb_user, "SP N0ABC @ N0TRN", "Second from LinFBB", fbb_p2)
        self.fbb.write_mail(fbb_user, "SB TEST @ WW $DUPT%s" % mode, "Known here", ["BEGIN dupt", "END dupt"])
        our_user.write("SP N0USR @ N0FBB", "Second from Tarnmail", trn_p2)
        our_user.write("SB TEST @ WW $DUPF%s" % mode, "Known there", ["BEGIN dupf", "END dupf"])
        fbb_user.send("B")
        our_user.close()

        # We call LinFBB.
        c = self.box.console
        self.session(lambda: (c.type("SF N0FBB"), c.expect("-->")))
        self.assertEqual(self.ours_with("fbb-p2"), [fbb_p2], self.trace()[-3000:])
        self.assertEqual(self.theirs_with("trn-p2"), [trn_p2], self.trace()[-3000:])
        # Each side refused the bulletin whose BID it had: one copy each.
        self.assertEqual(len(self.ours_with("dupt")), 1, self.trace()[-3000:])
        self.assertEqual(len(self.theirs_with("dupf")), 1, self.trace()[-3000:])
        # Nothing is left to forward on either side.
        self.assertEqual(self.our_queue(), [])
        self.assertEqual(self.fbb.pending_for_partner(), [])


class B1Compressed(LinFbbForward, unittest.TestCase):
    MODE = "B1"
    BIG = True

    def test_forward_both_ways(self):
        self.forward_both_ways()


class FbUncompressed(LinFbbForward, unittest.TestCase):
    MODE = "FB"

    def test_forward_both_ways(self):
        self.forward_both_ways()


class AsciiMbl(LinFbbForward, unittest.TestCase):
    MODE = "ASCII"

    def test_forward_both_ways(self):
        self.forward_both_ways()


def noise_body(tag, seed):
    """Text that hardly compresses: many compressed blocks."""
    x = seed
    lines = ["BEGIN " + tag]
    for _ in range(400):
        chars = []
        for _ in range(150):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            chars.append(chr(33 + (x >> 16) % 90))
        lines.append("".join(chars))
    lines.append("END " + tag)
    return lines


class B1Resume(LinFbbForward, unittest.TestCase):
    """A link that breaks in the middle of a compressed transfer, each way.
    From LinFBB: the fragment we kept is resumed from the offset we ask for.
    To LinFBB: we resume from the offset it asks for, in the form its own
    sender uses. LinFBB 7.0.11 refuses every resumed stream, its own too
    ("Binary file has been changed."): it compares the CRC and 8 bytes after
    it (a 4-byte length field read as a 64-bit long) with its part file.
    It drops its part then and takes the whole message in the next session.
    Either way the mail arrives once and whole, and nothing stays queued."""
    MODE = "B1"
    CUT = True
    CUT_AT = 30000   # stream bytes after the first SOH before the link breaks

    def fragments(self):
        return os.listdir(os.path.join(self.box.home, "fwd/fbb"))

    def test_linfbb_to_us(self):
        body = noise_body("resume-in", 7)
        fbb_user = self.fbb.login("N0USR", "usrpass")
        self.fbb.write_mail(fbb_user, "SP N0ABC @ N0TRN", "Resumed from LinFBB", body)
        fbb_user.send("B")
        self.cut_in.cut_after(self.CUT_AT, "up")
        self.session(self.fbb.forward_now)
        self.assertEqual(self.cut_in.cuts, 1)
        self.assertEqual(self.ours_with("resume-in"), [])
        self.assertEqual(len(self.fragments()), 1)
        mark = len(self.trace())
        self.session(self.fbb.forward_now)
        again = self.trace()[mark:]
        self.assertRegex(again, r"S FS !\d+")
        self.assertRegex(again, r"R ---- Offset: +\d+")
        self.assertNotIn("***", again)
        self.assertEqual(self.ours_with("resume-in"), [body])
        self.assertEqual(self.fragments(), [])
        self.assertEqual(self.fbb.pending_for_partner(), [])

    def session_past_l(self):
        """Our calls until LinFBB answers other than L (not now), which it
        does for a message whose transfer broke until it notices the break.
        Returns our trace of that session and the proxy's connection."""
        c = self.box.console
        for _ in range(6):
            mark = len(self.trace())
            self.session(lambda: (c.type("SF N0FBB"), c.expect("-->")))
            again = self.trace()[mark:]
            if "R FS L" not in again:
                return again, self.cut_out.connections
            time.sleep(3)
        self.fail("LinFBB answered L in every session:\n" + again)

    def test_us_to_linfbb(self):
        body = noise_body("resume-out", 11)
        our_user = TarnUser(self.box, "N0USR", "usrpass")
        our_user.write("SP N0USR @ N0FBB", "Resumed from Tarnmail", body)
        our_user.close()
        c = self.box.console
        self.cut_out.cut_after(self.CUT_AT, "up")
        self.session(lambda: (c.type("SF N0FBB"), c.expect("-->")))
        self.assertEqual(self.cut_out.cuts, 1)
        self.assertEqual(self.theirs_with("resume-out"), [])
        self.assertEqual(len(self.our_queue()), 1)
        cut = self.cut_out.b1_streams(self.cut_out.connections)[0]

        # It asks to resume; we send from its offset; it refuses.
        again, resumed_at = self.session_past_l()
        asked = int(re.search(r"R FS A(\d+)", again).group(1))
        self.assertRegex(again, r"S ---- Offset: +%d" % asked)
        self.assertIn("R *** Checksum error (Binary file has been changed.)", again)
        self.assertIn("N0FBB: resumed stream refused", self.box.read("trace/syslog.trn"))
        self.assertEqual(self.theirs_with("resume-out"), [])
        self.assertEqual(len(self.our_queue()), 1)

        # The next session carries it whole, once.
        again, whole_at = self.session_past_l()
        self.assertNotIn("***", again)
        self.assertEqual(self.theirs_with("resume-out"), [body])
        self.assertEqual(self.our_queue(), [])
        self.assertEqual(self.fbb.pending_for_partner(), [])

        # What went out: the resumed stream is the whole stream from the
        # offset, with the CRC and length field alone in its first block;
        # the part LinFBB kept (whole 250-byte blocks) is what it asked for.
        [resumed] = self.cut_out.b1_streams(resumed_at)
        [whole] = self.cut_out.b1_streams(whole_at)
        stream = b"".join(whole["blocks"])
        self.assertEqual(resumed["offset"], asked)
        self.assertEqual(resumed["blocks"][0], stream[:6])
        self.assertEqual(b"".join(resumed["blocks"][1:]), stream[asked:])
        self.assertEqual(resumed["end"], -sum(b"".join(resumed["blocks"])) & 0xFF)
        self.assertEqual({len(b) for b in whole["blocks"][:-1]}, {250})
        self.assertEqual(asked % 250, 0)
        self.assertLessEqual(asked, len(b"".join(cut["blocks"])))
        self.assertEqual(b"".join(cut["blocks"]), stream[:len(b"".join(cut["blocks"]))])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

"""The mailbox on a real AX.25 channel: two Direwolf soundmodems wired audio
to audio; the mailbox uses modem B through AGWPE, the test is a station on
modem A that connects over the air and logs in."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, free_port  # noqa: E402
from harness.radio import AgwClient, RadioPair  # noqa: E402

BINARY = None


@unittest.skipUnless(shutil.which("direwolf"), "direwolf is not installed")
class OverTheAir(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port_a, cls.port_b = free_port(), free_port()
        cls.radio = RadioPair(cls.port_a, cls.port_b)
        cls.box = Mailbox(BINARY, agw="127.0.0.1:%d" % cls.port_b)
        # The mail beacon every minute, from the mailbox's call to MAIL.
        with open(os.path.join(cls.box.home, "crontab.trn"), "w") as f:
            f.write("; beacon every minute for the test\n*   *    *     *       *   beacon\n")
        with open(os.path.join(cls.box.home, "beacon.trn"), "w") as f:
            f.write("N0BBS MAIL\n")
        cls.box.start()

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.radio.stop()
        cls.box.cleanup()
        assert status == 0, "mailbox exit status %r" % status

    def test_login_over_the_air(self):
        station = AgwClient(self.port_a)
        try:
            station.send_frame("X", "N0USR")
            station.wait_frame("X")
            station.send_frame("C", "N0USR", "N0BBS-8")
            station.wait_frame("C", timeout=30)
            greeting = station.received_text("-->", timeout=60)
            self.assertIn("Tarnmail", greeting)
            station.send_frame("D", "N0USR", "N0BBS-8", b"VERSION\r")
            answer = station.received_text("-->", timeout=60)
            self.assertIn("Tarnmail V1.06b58", answer)
            # A personal mail over the air, then read back.
            station.send_frame("D", "N0USR", "N0BBS-8", b"SP N0USR @ N0BBS\r")
            station.received_text("Title:", timeout=60)
            station.send_frame("D", "N0USR", "N0BBS-8", b"Over the air\r")
            station.received_text("/EX", timeout=60)
            station.send_frame("D", "N0USR", "N0BBS-8", b"sent at 1200 baud\r/EX\r")
            self.assertIn("Saved:", station.received_text("-->", timeout=60))
            station.send_frame("D", "N0USR", "N0BBS-8", b"READ N0USR 1\r")
            mail = station.received_text("-->", timeout=90)
            self.assertIn("Subj: Over the air", mail)
            self.assertIn("sent at 1200 baud", mail)
            station.send_frame("D", "N0USR", "N0BBS-8", b"QUIT\r")
            station.wait_frame("d", timeout=60)
        finally:
            station.close()
        log = self.box.read("log/" + sorted(os.listdir(os.path.join(self.box.home, "log")))[-1])
        self.assertIn("N0USR", log)


    def test_mail_beacon_is_heard(self):
        station = AgwClient(self.port_a)
        try:
            station.send_frame("m")  # monitor the channel
            deadline = __import__("time").monotonic() + 100
            while True:
                left = deadline - __import__("time").monotonic()
                self.assertGreater(left, 0, "no beacon heard")
                kind, frm, to, data = station.wait_frame("U", timeout=left)
                if frm.startswith("N0BBS") and to == "MAIL":
                    break
        finally:
            station.close()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

"""A station on the telnet port of the real program: the sysop gives it a
TTY password at the console, then it logs in (after one wrong password),
works and quits; the log book and the password log record it."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, TelnetStation  # noqa: E402

BINARY = None


class TelnetSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY).start_with_passwords({"N0USR": "s3cret", "N0PAG": "pag3r"})

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, "mailbox exit status %r" % status

    def login(self, password, call="N0USR"):
        station = TelnetStation(self.box.telnet_port)
        station.expect("login:")
        station.send(call)
        station.expect("password:")
        station.send(password)
        return station

    def test_send_list_read(self):
        station = self.login("s3cret")
        station.expect("-->", timeout=15)
        # The client was asked to hide the password while it was typed
        # (WILL ECHO before it, WONT ECHO after).
        self.assertEqual(station.options[:2], [(0xFB, 1), (0xFC, 1)])
        # A personal mail (to the station's own call) and a bulletin.
        station.send("SP N0USR @ N0BBS")  # no home mailbox is known for N0USR yet
        station.expect("Title:")
        station.send("Personal test")
        station.expect("end with /EX")
        station.send("first line")
        station.send("")
        station.send("third line")
        station.send("/EX")
        self.assertIn("Saved:", station.expect("-->", timeout=15))
        station.send("SB TEST @ WW")
        station.expect("Title:")
        station.send("A test bulletin")
        station.expect("end with /EX")
        station.send("bulletin text")
        station.send("/EX")
        self.assertIn("Saved:", station.expect("-->", timeout=15))
        station.send("LIST")
        self.assertIn("A test bulletin", station.expect("-->"))
        station.send("READ N0USR 1")
        mail = station.expect("-->")
        self.assertIn("Subj: Personal test", mail)
        self.assertIn("first line\n\nthird line", mail.replace("\r\n", "\n").replace("\r", "\n"))
        station.send("ERASE N0USR 1")
        station.expect("-->")
        station.send("LIST N0USR")
        self.assertNotIn("Personal test", station.expect("-->"))
        station.send("QUIT")
        station.close()
        # On disk: the BID database and the user's index with one record.
        self.assertTrue(os.path.exists(os.path.join(self.box.home, "bids2.trn")))
        user_index = os.path.join(self.box.home, "user", "n0usr", "list.trn")
        self.assertEqual(os.path.getsize(user_index), 128)
        with open(user_index, "rb") as f:
            record = f.read()
        self.assertNotEqual(record[14:15], b">", "the index record carries the erase letter")

    def test_quit_at_the_page_prompt_logs_out_at_once(self):
        station = self.login("pag3r", "N0PAG")
        station.expect("-->", timeout=15)
        station.send("ALTER LINES 4")
        station.expect("-->")
        station.send("HELP")
        station.expect("+?>")
        station.send("Q")
        # The goodbye text comes whole and the mailbox hangs up without
        # waiting for another line.
        try:
            station.expect("\x00never", timeout=10)
            self.fail("the link stayed open")
        except EOFError:
            pass
        self.assertNotIn(b"+?>", station.buf)
        station.close()

    def test_wrong_password_then_session(self):
        station = self.login("guess")
        station.expect("login incorrect")
        station.expect("login:")
        station.send("N0USR")
        station.expect("password:")
        station.send("s3cret")
        station.expect("-->", timeout=15)
        station.send("VERSION")
        self.assertIn("Tarnmail V1.06b58", station.expect("-->"))
        station.send("PS")
        self.assertIn("N0USR", station.expect("-->"))
        station.send("QUIT")
        try:
            station.expect("\x00never", timeout=5)
        except EOFError:
            pass  # the mailbox hung up after QUIT
        station.close()
        self.assertIn("N0USR via TCP/IP    tty login failure", self.box.read("trace/pwlog.trn"))
        self.assertNotIn("guess", self.box.read("trace/pwlog.trn"))
        self.assertNotIn("s3cret", self.box.read("trace/cmdlog.trn"))
        logs = sorted(os.listdir(os.path.join(self.box.home, "log")))
        book = self.box.read("log/" + logs[-1])
        self.assertIn("N0USR", book)
        self.assertIn(" T ", book)          # kind letter of a telnet login
        self.assertIn("via TELNET", book)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

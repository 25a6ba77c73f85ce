"""A news reader reads and writes the boards over the NNTP door: Python's
nntplib logs in with call sign and TTY password, lists the boards as
groups, posts a bulletin, finds it with GROUP, OVER and ARTICLE, and sees
a bulletin sent by SMTP in the same group. A post to a group that is no
board is refused, and nothing is readable before the login."""
import io
import os
import smtplib
import sys
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, wait_for  # noqa: E402

BINARY = None

ARTICLE = b"""From: n0usr@n0bbs
Newsgroups: tech
Subject: Posted with a news reader
Distribution: ww

First line of the post.
.A line with a leading dot.
"""


class NntpDoor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY, doors=("smtp", "nntp")).start_with_passwords({"N0USR": "s3cret"})
        cls.box.console.type("MKBOARD /TECH")
        cls.box.console.expect("Board created.")
        cls.port = cls.box.door_ports["nntp"]

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, status

    def reader(self):
        return nntplib.NNTP("127.0.0.1", self.port, user="n0usr", password="s3cret", readermode=True, timeout=20)

    def test_post_and_read_back(self):
        with smtplib.SMTP("127.0.0.1", self.box.door_ports["smtp"], timeout=20) as s:
            s.login("N0USR", "s3cret")
            s.sendmail("n0usr@n0bbs", ["tech@bulletin"], "Subject: Sent by SMTP\r\n\r\nMail client text.\r\n")
        with self.reader() as n:
            groups = [g.group for g in n.list()[1]]
            self.assertIn("tech", groups)
            n.post(io.BytesIO(ARTICLE))
            _, count, first, last, name = n.group("tech")
            self.assertEqual((count, name), (2, "tech"))
            _, overviews = n.over((first, last))
            subjects = {num: o["subject"] for num, o in overviews}
            self.assertEqual(sorted(subjects.values()), ["Posted with a news reader", "Sent by SMTP"])
            posted = [num for num, s in subjects.items() if s == "Posted with a news reader"][0]
            _, info = n.article(posted)
            text = b"\n".join(info.lines)
            self.assertIn(b"From: N0USR@N0BBS.#TEST.USA.NOAM", text)
            self.assertIn(b"To: TECH@bulletin.WW", text)
            self.assertIn(b"First line of the post.\n.A line with a leading dot.", text)
            self.assertIn(b"X-Info: Received by NNTP-frontend", text)
            _, stat_num, msgid = n.stat(info.message_id)
            self.assertEqual(msgid, info.message_id)
            with self.assertRaises(nntplib.NNTPTemporaryError) as refused:
                n.post(io.BytesIO(ARTICLE.replace(b"Newsgroups: tech", b"Newsgroups: nosuch")))
            self.assertTrue(str(refused.exception).startswith("441"), refused.exception)
        # The log book line is written when the session has ended.
        self.assertTrue(wait_for(lambda: "via NNTP" in self.box.logbook()), self.box.logbook())

    def test_login_is_needed(self):
        n = nntplib.NNTP("127.0.0.1", self.port, timeout=20)
        with self.assertRaises(nntplib.NNTPTemporaryError) as e:
            n.group("tech")
        self.assertTrue(str(e.exception).startswith("480"), e.exception)
        with self.assertRaises(nntplib.NNTPError):
            n.login("n0usr", "wrong")
        n.quit()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

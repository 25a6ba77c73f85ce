"""A mail client fetches a user's own mail over the POP3 door: Python's
poplib logs in with call sign and TTY password, lists the mails with their
sizes and BIDs, retrieves one (it becomes read as with READ), deletes one
(erased at QUIT, not before), and is refused with a wrong password. The
read lock of READ holds for POP3 too."""
import os
import poplib
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import DEFAULT_INIT, Mailbox, wait_for  # noqa: E402

BINARY = None


def index_records(box, call):
    with open(os.path.join(box.home, "user", call, "list.trn"), "rb") as f:
        data = f.read()
    return [data[i:i + 128] for i in range(0, len(data), 128)]


class Pop3Door(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY, doors=("smtp", "pop3")).start_with_passwords({"N0USR": "s3cret", "N0ABC": "abcpw"})
        c = cls.box.console
        c.type("ALTER N0ABC MYBBS N0BBS")
        c.expect("-->")
        # Three mails for N0ABC, written by N0USR with a mail client.
        with smtplib.SMTP("127.0.0.1", cls.box.door_ports["smtp"], timeout=20) as s:
            s.login("N0USR", "s3cret")
            for n in range(1, 4):
                s.sendmail("n0usr@n0bbs", ["n0abc@n0bbs"],
                           "Subject: Mail number %d\r\n\r\nText of mail %d.\r\n.dotted line\r\n" % (n, n))

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, status

    def client(self):
        p = poplib.POP3("127.0.0.1", self.box.door_ports["pop3"], timeout=20)
        p.user("n0abc")
        p.pass_("abcpw")
        return p

    def test_list_retrieve_and_delete(self):
        p = self.client()
        count, octets = p.stat()
        self.assertEqual(count, 3)
        sizes = [int(l.split()[1]) for l in p.list()[1]]
        self.assertEqual(sum(sizes), octets)
        uids = [l.split()[1] for l in p.uidl()[1]]
        self.assertEqual(len(set(uids)), 3)
        for uid in uids:
            self.assertIn(b"N0BBS_", uid)   # the BIDs of the mailbox
        self.assertEqual([r[22:23] for r in index_records(self.box, "n0abc")], [b" "] * 3)

        resp, lines, size = p.retr(2)
        self.assertEqual(size, sizes[1])
        text = b"\n".join(lines)
        self.assertIn(b"Subject: Mail number 2", text)
        self.assertIn(b"From: N0USR@N0BBS.#TEST.USA.NOAM", text)
        self.assertIn(b"Text of mail 2.\n.dotted line", text)   # poplib undoes the dot-stuffing
        self.assertIn(b"X-BID: " + uids[1], text)
        self.assertIn(b"@N0BBS>\n", text.split(b"Message-ID: <")[1])
        # Retrieving reads it as READ does; TOP does not.
        self.assertEqual([r[22:23] for r in index_records(self.box, "n0abc")], [b" ", b"R", b" "])
        top = b"\n".join(p.top(3, 0)[1])
        self.assertIn(b"Subject: Mail number 3", top)
        self.assertNotIn(b"Text of mail 3", top)
        self.assertEqual(index_records(self.box, "n0abc")[2][22:23], b" ")

        p.dele(1)
        with self.assertRaises(poplib.error_proto):
            p.retr(1)
        self.assertEqual(p.stat()[0], 2)
        self.assertEqual(index_records(self.box, "n0abc")[0][14:15], b">")   # not yet erased
        p.quit()
        self.assertEqual(index_records(self.box, "n0abc")[0][14:15], b"E")
        p = self.client()
        self.assertEqual(p.stat()[0], 2)
        self.assertEqual(p.uidl()[1][0].split()[1], uids[1])
        p.quit()
        log = self.box.logbook()
        self.assertIn("via POP3", log)

    def test_wrong_password_and_unknown_user(self):
        for user, password in (("n0abc", "nope"), ("n0zzz", "abcpw")):
            p = poplib.POP3("127.0.0.1", self.box.door_ports["pop3"], timeout=20)
            p.user(user)
            with self.assertRaises(poplib.error_proto) as e:
                p.pass_(password)
            self.assertIn(b"-ERR [AUTH]", e.exception.args[0])
            p.quit()


class Pop3ReadLock(unittest.TestCase):
    """With USERPW 2 a user's READLOCK 2 keeps the mail from anyone who has
    not given the login password, and a POP3 client gives only the TTY
    password: its mailbox shows no mail of others."""

    def test_locked_mail_is_not_listed(self):
        box = Mailbox(BINARY, init=DEFAULT_INIT + "userpw 2\n", doors=("smtp", "pop3"))
        try:
            box.start_with_passwords({"N0USR": "s3cret", "N0ABC": "abcpw"})
            for line in ("ALTER N0ABC MYBBS N0BBS", "ALTER N0ABC READLOCK 2"):
                box.console.type(line)
                box.console.expect("-->")
            with smtplib.SMTP("127.0.0.1", box.door_ports["smtp"], timeout=20) as s:
                s.login("N0USR", "s3cret")
                s.sendmail("n0usr@n0bbs", ["n0abc@n0bbs"], "Subject: Locked\r\n\r\nSecret.\r\n")
            self.assertTrue(wait_for(lambda: box.messages("user/n0abc"), timeout=10))
            p = poplib.POP3("127.0.0.1", box.door_ports["pop3"], timeout=20)
            p.user("n0abc")
            p.pass_("abcpw")
            self.assertEqual(p.stat(), (0, 0))
            p.quit()
        finally:
            self.assertEqual(box.stop(), 0)
            box.cleanup()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

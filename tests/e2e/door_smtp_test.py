"""Mail clients submit mail over the SMTP door: Python's smtplib logs in
with call sign and TTY password (AUTH PLAIN and LOGIN), sends a personal
mail and a bulletin, and gets the SEND flow's refusals as SMTP replies.
The stored mail carries the authenticated call as sender and the
front end's X-Info line; the log book shows the login via SMTP."""
import os
import smtplib
import socket
import sys
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import DEFAULT_INIT, Mailbox, wait_for  # noqa: E402

BINARY = None




def mail(sender, to, subject, text):
    m = EmailMessage()
    m["From"], m["To"], m["Subject"] = sender, to, subject
    m.set_content(text)
    return m


class SmtpDoor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox(BINARY, doors=("smtp",)).start_with_passwords({"N0USR": "s3cret", "N0ABC": "abcpw"})
        cls.port = cls.box.door_ports["smtp"]
        # A user whose home mailbox is known is not "user unknown".
        cls.box.console.type("ALTER N0ABC MYBBS N0BBS")
        cls.box.console.expect("-->")

    @classmethod
    def tearDownClass(cls):
        status = cls.box.stop()
        cls.box.cleanup()
        assert status == 0, status

    def client(self):
        c = smtplib.SMTP("127.0.0.1", self.port, timeout=20)
        c.ehlo("client.example")
        return c

    def smtp_logins(self, call):
        return [l for l in self.box.logbook().splitlines() if "via SMTP" in l and l.startswith(call + " ")]

    def test_personal_mail_is_stored_with_the_login_as_sender(self):
        before = self.box.messages("user/n0abc")
        logins_before = len(self.smtp_logins("N0USR"))
        with self.client() as c:
            self.assertIn("auth", c.esmtp_features)
            self.assertIn("PLAIN", c.esmtp_features["auth"])
            c.login("n0usr", "s3cret")
            text = "Hello over SMTP.\n.A line that starts with a dot.\n\nLast line.\n"
            c.send_message(mail("n0usr@n0bbs", "n0abc@n0bbs", "Greetings by mail client", text))
        self.assertTrue(wait_for(lambda: len(self.box.messages("user/n0abc")) > len(before)))
        new = [n for n in self.box.messages("user/n0abc") if n not in before][0]
        stored = self.box.read("user/n0abc/" + new)
        self.assertIn("Greetings by mail client", "\n".join(stored.split("\n")[:4]))
        self.assertIn("From: N0USR @ N0BBS", stored)
        self.assertIn("X-Info: Received by SMTP-frontend", stored)
        self.assertIn("Hello over SMTP.\n.A line that starts with a dot.\n\nLast line.\n", stored)
        self.assertNotIn("Subject:", stored)   # the client's header is not text
        # The log book line of this session is written when the session ends.
        self.assertTrue(wait_for(lambda: len(self.smtp_logins("N0USR")) > logins_before), self.box.logbook())
        self.assertIn(" E ", self.smtp_logins("N0USR")[-1])

    def test_bulletin_and_auth_login(self):
        with self.client() as c:
            c.user, c.password = "N0ABC", "abcpw"
            code, _ = c.auth("LOGIN", c.auth_login, initial_response_ok=False)
            self.assertEqual(code, 235)
            c.send_message(mail("n0abc@n0bbs", "tech@bulletin", "A bulletin from a mail client", "Board text.\n"))
        # An unknown board is made below TMP (createboard 1).
        found = lambda: [n for n in self.box.messages("info/tmp/tech")
                         if "A bulletin from a mail client" in self.box.read("info/tmp/tech/" + n)]
        self.assertTrue(wait_for(found))
        stored = self.box.read("info/tmp/tech/" + found()[0])
        self.assertIn("From: N0ABC @ N0BBS", stored)

    def test_refusals_come_back_as_replies(self):
        with self.client() as c:
            with self.assertRaises(smtplib.SMTPSenderRefused) as no_auth:
                c.sendmail("n0usr@n0bbs", ["n0abc@n0bbs"], "Subject: x\n\ny\n")
            self.assertEqual(no_auth.exception.smtp_code, 530)
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                c.login("n0usr", "wrong")
            c.login("n0usr", "s3cret")
            with self.assertRaises(smtplib.SMTPSenderRefused) as other:
                c.sendmail("n0abc@n0bbs", ["n0abc@n0bbs"], "Subject: x\n\ny\n")
            self.assertEqual(other.exception.smtp_code, 553)
            with self.assertRaises(smtplib.SMTPRecipientsRefused) as refused:
                c.sendmail("n0usr@n0bbs", ["n0zzz@n0bbs", "n0abc@bulletin"], "Subject: x\n\ny\n")
            replies = refused.exception.recipients
            self.assertEqual(replies["n0zzz@n0bbs"][0], 550)
            self.assertIn(b"user unknown", replies["n0zzz@n0bbs"][1])
            self.assertEqual(replies["n0abc@bulletin"][0], 550)
        self.assertIn("tty login failure", self.box.read("trace/pwlog.trn"))

    def test_login_limits_hold_at_the_door(self):
        """Connections that do not log in are limited per address as on
        telnet (loginperaddr 3), and the refused one hears why in SMTP."""
        held = [socket.create_connection(("127.0.0.1", self.port), timeout=10) for _ in range(3)]
        try:
            for s in held:
                self.assertTrue(s.recv(200).startswith(b"220 "))
            extra = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            answer = b""
            while not answer.endswith(b"\r\n"):
                chunk = extra.recv(200)
                if not chunk:
                    break
                answer += chunk
            self.assertEqual(answer, b"421 *** Too many logins from your address at once.\r\n")
            extra.close()
        finally:
            for s in held:
                s.close()
            # The closed ones are no longer pending once their tasks see the end.
            self.assertTrue(wait_for(self.greets, timeout=10))

    def greets(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            return s.recv(200).startswith(b"220 ")


class NoPopSmtp(unittest.TestCase):
    """init.trn NOPOPSMTP 1 switches the SMTP and POP3 doors off; NNTP stays."""

    def test_doors_refuse(self):
        box = Mailbox(BINARY, init=DEFAULT_INIT + "nopopsmtp 1\n", doors=("smtp", "pop3", "nntp")).start()
        try:
            answers = {}
            for door in ("smtp", "pop3", "nntp"):
                with socket.create_connection(("127.0.0.1", box.door_ports[door]), timeout=10) as s:
                    answers[door] = s.recv(200)
            self.assertTrue(answers["smtp"].startswith(b"421 "), answers)
            self.assertTrue(answers["pop3"].startswith(b"-ERR "), answers)
            self.assertTrue(answers["nntp"].startswith(b"200 "), answers)
        finally:
            self.assertEqual(box.stop(), 0)
            box.cleanup()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

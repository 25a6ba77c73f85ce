"""A mail submitted by SMTP is forwarded like any other: a user of N0AAA
sends a personal mail for a user at N0BBB with Python's smtplib; N0AAA
forwards it over TCP (FBB protocol, compressed), and N0BBB stores it byte
for byte as N0AAA stored it, behind its own routing line."""
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, free_port, wait_for  # noqa: E402

BINARY = None

INIT = """; written by the end-to-end door forward test
boxaddress {call}.#TEST.USA.NOAM
sysopcall N0SYS
disable 0
pcisutc 1
holdtime 0
"""

TEXT = ("Text from a mail client, forwarded.\r\n"
        "..A line that began with a dot.\r\n"
        "\r\n"
        "Umlauts in UTF-8: \xc3\xa4\xc3\xb6\xc3\xbc, tabs\there, and a long line: " + "x" * 250 + "\r\n")




def after_header(text):
    """The message file from line 5 on: routing lines, From block, text."""
    return text.split("\n", 4)[4]


class SmtpMailIsForwarded(unittest.TestCase):
    def tearDown(self):
        for b in self.boxes:
            status = b.stop()
            b.cleanup()
            self.assertEqual(status, 0)

    def test_forwarded_byte_for_byte(self):
        port_a, port_b = free_port(), free_port()
        a = Mailbox(BINARY, init=INIT.format(call="N0AAA"), telnet_port=port_a, doors=("smtp",))
        b = Mailbox(BINARY, init=INIT.format(call="N0BBB"), telnet_port=port_b)
        self.boxes = [a, b]
        with open(os.path.join(a.home, "fwd.trn"), "w") as f:
            f.write("N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA 127.0.0.1:%d/=n0aaa=s3cret\n       N0BBB\n" % port_b)
        with open(os.path.join(b.home, "fwd.trn"), "w") as f:
            f.write("N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA 127.0.0.1:%d/=n0bbb=unused -D\n       N0AAA\n" % port_a)
        b.start_with_passwords({"N0AAA": "s3cret"})
        a.start_with_passwords({"N0USR": "userpw"})
        with smtplib.SMTP("127.0.0.1", a.door_ports["smtp"], timeout=20) as s:
            s.login("N0USR", "userpw")
            s.sendmail("n0usr@n0aaa", ["n0dst@n0bbb"],
                       ("Subject: Forward me\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + TEXT).encode("latin-1"))
        self.assertTrue(wait_for(lambda: a.messages("user/n0dst")), a.read("trace/syslog_r.trn")[-2000:])
        self.assertTrue(wait_for(lambda: b.messages("user/n0dst")), b.read("trace/syslog_r.trn")[-2000:])
        stored_a = a.read("user/n0dst/" + a.messages("user/n0dst")[0])
        stored_b = b.read("user/n0dst/" + b.messages("user/n0dst")[0])
        self.assertIn("Forward me", stored_b.split("\n")[3])
        # N0BBB put its routing line in front of what N0AAA stored.
        own_line, rest = after_header(stored_b).split("\n", 1)
        self.assertTrue(own_line.startswith("R:") and "@:N0BBB" in own_line, own_line)
        self.assertEqual(rest, after_header(stored_a))
        self.assertIn(TEXT.replace("\r\n", "\n"), rest)   # smtplib stuffs the dots, the door unstuffs them
        self.assertIn("X-Info: Received by SMTP-frontend", rest)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

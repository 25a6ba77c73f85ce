"""Two real mailboxes forward to each other over TCP: N0AAA reaches
N0BBB at HOST:PORT and answers its telnet login with the path's login
lines; the partner's login turns into an incoming forward, both exchange
identifiers (both offer F, so they speak the FBB protocol), the personal
mail N0AAA's sysop writes for a user at N0BBB is proposed, sent compressed
and stored there, and a mail waiting at N0BBB for a user at N0AAA comes
back in the same connection. A wrong TTY password in the path keeps the
mail queued."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox, free_port  # noqa: E402

BINARY = None

INIT = """; written by the end-to-end forward test
boxaddress {call}.#TEST.USA.NOAM
sysopcall N0SYS
disable 0
pcisutc 1
fwdtrace 1
holdtime 0
"""


def box(call, port):
    b = Mailbox(BINARY, init=INIT.format(call=call), telnet_port=port)
    return b


def sysop(b):
    c = b.console
    c.expect("login:")
    c.type(".")
    c.expect("-->")
    return c


def messages(b, directory):
    path = os.path.join(b.home, directory)
    if not os.path.isdir(path):
        return []
    return [n for n in os.listdir(path) if len(n) == 7]


def wait_for(predicate, timeout=40):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return False


class ForwardOverTcp(unittest.TestCase):
    def run_pair(self, password):
        port_a, port_b = free_port(), free_port()
        a, b = box("N0AAA", port_a), box("N0BBB", port_b)
        self.boxes = [a, b]
        with open(os.path.join(a.home, "fwd.trn"), "w") as f:
            f.write("N0BBB  AAAAAAAAAAAAAAAAAAAAAAAA 127.0.0.1:%d/=n0aaa=%s\n       N0BBB\n" % (port_b, password))
        with open(os.path.join(b.home, "fwd.trn"), "w") as f:
            f.write("N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA 127.0.0.1:%d/=n0bbb=unused -D\n       N0AAA\n" % port_a)
        b.start(console=True)
        cb = sysop(b)
        cb.type("ALTER N0AAA TTYPW s3cret")
        cb.expect("-->")
        cb.type("SP N0BCK @ N0AAA Coming back")
        cb.expect("\n")
        cb.type("Sent the other way.")
        cb.type("/EX")
        cb.expect("-->")
        a.start(console=True)
        ca = sysop(a)
        ca.type("SP N0USR @ N0BBB Over the wire")
        ca.expect("\n")
        ca.type("Carried by the forward.")
        ca.type("/EX")
        ca.expect("-->")
        return a, b

    def tearDown(self):
        for b in getattr(self, "boxes", []):
            status = b.stop()
            b.cleanup()
            self.assertEqual(status, 0)

    def test_mail_is_forwarded_and_stored_at_the_partner(self):
        a, b = self.run_pair("s3cret")
        self.assertTrue(wait_for(lambda: messages(b, "user/n0usr")), b.read("trace/syslog_r.trn")[-2000:])
        stored = b.read("user/n0usr/" + messages(b, "user/n0usr")[0])
        self.assertIn("Over the wire", stored)
        self.assertIn("Carried by the forward.", stored)
        self.assertIn("@:N0AAA.#TEST.USA.NOAM", stored)
        # Each side traced the other's identifier; no password went into the trace.
        ta = a.read("trace/t_n0bbb.trn")
        self.assertIn("R [Tarnmail-1.06b58-AB1D1FHMRW$]", ta)
        self.assertIn("[FBB Fwd outgoing connection]", ta)
        self.assertIn("S FD P N0SYS N0BBB N0USR ", ta)
        self.assertIn("---- [end of mail]", ta)
        self.assertNotIn("s3cret", ta)
        tb = b.read("trace/t_n0aaa.trn")
        self.assertIn("login", tb)
        # The called side proposed its own mail in turn; it is stored at N0AAA.
        self.assertTrue(wait_for(lambda: messages(a, "user/n0bck")), a.read("trace/t_n0bbb.trn")[-2000:])
        back = a.read("user/n0bck/" + messages(a, "user/n0bck")[0])
        self.assertIn("Coming back", back)
        self.assertIn("Sent the other way.", back)
        # The sender's queue entry is gone once the partner took the mail.
        self.assertTrue(wait_for(lambda: " " == (a.read("fwd/u_n0bbb.trn") or " ")[0], timeout=10),
                        a.read("fwd/u_n0bbb.trn"))

    def test_wrong_login_password_keeps_the_mail_queued(self):
        a, b = self.run_pair("wrong")
        self.assertTrue(wait_for(lambda: "tty login failure" in b.read("trace/pwlog.trn"), timeout=30),
                        b.read("trace/syslog_r.trn")[-2000:])
        # The caller has the refusal: the session goes no further.
        self.assertTrue(wait_for(lambda: "login incorrect." in a.read("trace/t_n0bbb.trn"), timeout=30),
                        a.read("trace/t_n0bbb.trn")[-2000:])
        # ... and gives up at the refusal line instead of waiting for the partner's login time limit.
        self.assertTrue(wait_for(lambda: "login refused: login incorrect." in a.read("trace/syslog.trn"), timeout=30),
                        a.read("trace/syslog.trn")[-2000:])
        self.assertEqual(messages(b, "user/n0usr"), [])
        queue = a.read("fwd/u_n0bbb.trn")
        self.assertTrue(queue and queue[0] != " ", queue)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

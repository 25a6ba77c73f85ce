"""Mail is never lost: the real program is killed with SIGKILL at random
moments while five telnet users send mail (personal mail to one user, and
bulletins) and a sixth reads, and is started again at once, for many
cycles. Afterwards every mail that was answered "Saved" is listed exactly
once and reads back with its own complete text, and every other mail that
is listed is complete too. Restarts come within the same 4-second name
slot, so names that were used before the kill must not be used again."""
import os
import random
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import DEFAULT_INIT, Mailbox, TelnetStation  # noqa: E402

BINARY = None
CYCLES = 20
SENDERS = ["N0SA", "N0SB", "N0SC", "N0SD", "N0SE"]
READER = "N0RDR"
BODY_LINES = 6
TITLE = re.compile(r"C\d\dU\dM\d{3}")


def body(title):
    return ["Body of %s line %d %s" % (title, i, "x" * (i * 7)) for i in range(BODY_LINES)]


def login(port, call):
    st = TelnetStation(port, timeout=10)
    st.expect("login:")
    st.send(call)
    st.expect("password:")
    st.send("pw")
    st.expect("-->", timeout=15)
    return st


class Sender(threading.Thread):
    """Sends mails until the connection breaks; remembers those answered Saved."""

    def __init__(self, port, cycle, user, saved, lock):
        super().__init__(daemon=True)
        self.port, self.cycle, self.user, self.saved, self.lock = port, cycle, user, saved, lock

    def run(self):
        st = None
        try:
            st = login(self.port, SENDERS[self.user])
            for k in range(1000):
                title = "C%02dU%dM%03d" % (self.cycle, self.user, k)
                st.send("SP %s @ N0BBS" % READER if k % 2 == 0 else "SB TEST")
                st.expect("Title:")
                st.send(title)
                st.expect("/EX")
                for line in body(title):
                    st.send(line)
                st.send("/EX")
                if "Saved:" in st.expect("-->"):
                    with self.lock:
                        self.saved.append(title)
        except (EOFError, OSError, TimeoutError):
            pass   # the mailbox was killed
        finally:
            if st:
                st.close()


class Reader(threading.Thread):
    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port

    def run(self):
        st = None
        try:
            st = login(self.port, READER)
            while True:
                st.send("LIST %s" % READER)
                listing = st.expect("-->")
                numbers = re.findall(r"^\s*(\d+)N0S", listing, re.M)
                if numbers:
                    st.send("READ %s %s" % (READER, random.choice(numbers)))
                    st.expect("-->")
        except (EOFError, OSError, TimeoutError):
            pass
        finally:
            if st:
                st.close()


class CrashRestart(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox(BINARY, init=DEFAULT_INIT)
        self.box.start(console=True)
        c = self.box.console
        c.expect("login:")
        c.type(".")
        c.expect("-->")
        for call in SENDERS + [READER]:
            c.type("ALTER %s TTYPW pw" % call)
            c.expect("-->")
        self.assertEqual(self.box.stop(), 0)

    def tearDown(self):
        if self.box.proc and self.box.proc.poll() is None:
            self.box.proc.kill()
            self.box.proc.wait()
        self.box.cleanup()

    def kill(self):
        self.box.proc.kill()
        self.box.proc.wait()
        self.box.log.close()

    def listed(self, st, board):
        """The listed mails of a board: number -> title (of our mails)."""
        st.send("LIST %s" % board)
        out = st.expect("-->", timeout=30)
        rows = {}
        for number, title in re.findall(r"^\s*(\d+)N0S\S*\s.*?(C\d\dU\dM\d{3})\s*$", out, re.M):
            rows[int(number)] = title
        return rows

    def check_mail(self, st, board, number, title):
        st.send("READ %s %d" % (board, number))
        text = st.expect("-->", timeout=30).replace("\r\n", "\n").replace("\r", "\n")
        self.assertIn("Subj: %s\n" % title, text, "%s %d" % (board, number))
        self.assertIn("\n".join(body(title)) + "\n", text, "%s %d: %s is not whole" % (board, number, title))

    def test_kill_and_restart_while_users_send(self):
        rng = random.Random(4711)
        saved, lock = [], threading.Lock()
        for cycle in range(CYCLES):
            self.box.start()
            threads = [Sender(self.box.telnet_port, cycle, u, saved, lock) for u in range(len(SENDERS))]
            threads.append(Reader(self.box.telnet_port))
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.3, 1.2))
            self.kill()
            for t in threads:
                t.join(20)
        self.assertGreater(len(saved), 5 * CYCLES, "too few mails were saved to test anything")

        self.box.start()
        st = login(self.box.telnet_port, READER)
        rows = self.listed(st, READER)
        rows_board = self.listed(st, "TEST")
        listed = list(rows.values()) + list(rows_board.values())
        for title in saved:
            self.assertEqual(listed.count(title), 1, "%s was answered Saved; listed %d times"
                             % (title, listed.count(title)))
        for board, table in ((READER, rows), ("TEST", rows_board)):
            for number, title in table.items():
                self.check_mail(st, board, number, title)
        st.send("QUIT")
        st.close()
        self.assertEqual(self.box.stop(), 0)
        print("\n%d cycles, %d mails saved, %d listed" % (CYCLES, len(saved), len(listed)), file=sys.stderr)
        if os.environ.get("TARN_KEEP"):
            print("home kept: %s" % self.box.home, file=sys.stderr)
            self.box.cleanup = lambda: None


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

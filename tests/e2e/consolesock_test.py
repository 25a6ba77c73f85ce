"""The console socket of a headless mailbox: the sysop attaches with the
real `nc -U`, gets the console login, logs in with "." as at the console
(with the sysop mark: the sysop commands answer), and leaves with QUIT.
Another user may not attach, even when the socket file is opened to all."""
import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox  # noqa: E402

BINARY = None


def read_some(proc, deadline):
    """What nc has to give before the deadline; b"" at its end or the deadline."""
    ready, _, _ = select.select([proc.stdout], [], [], max(0, deadline - time.monotonic()))
    return os.read(proc.stdout.fileno(), 4096) if ready else b""


def attach(path, steps=(), user=None, timeout=20):
    """Runs nc -U on the socket; for each (text, line) of steps waits until
    text has come and types line, then reads until the mailbox closes the
    connection. Returns what came back."""
    cmd = ["nc", "-U", path]
    if user:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    out, seen = b"", 0
    try:
        for text, line in steps:
            while text.encode() not in out[seen:]:
                data = read_some(proc, deadline)
                if not data:
                    return out.decode("latin-1")
                out += data
            seen = out.index(text.encode(), seen) + len(text)
            proc.stdin.write((line + "\n").encode())
            proc.stdin.flush()
        proc.stdin.close()
        while data := read_some(proc, deadline):
            out += data
    except BrokenPipeError:
        pass
    finally:
        proc.kill()
        proc.wait()
    return out.decode("latin-1")


class ConsoleSocket(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox(BINARY).start()
        self.path = os.path.join(self.box.home, "console.sock")

    def tearDown(self):
        self.box.stop()
        self.box.cleanup()

    def test_sysop_logs_in_with_the_sysop_mark_and_quits(self):
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)
        out = attach(self.path, [("login:", "."), ("-->", "SCMDLIST"), ("-->", "QUIT")])
        self.assertIn("login:", out)
        self.assertIn("(56) SCMDLIST", out)  # a sysop command answers
        self.assertIn("N0SYS", self.box.read("log/" + sorted(os.listdir(os.path.join(self.box.home, "log")))[-1]))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to connect as another user")
    def test_another_user_is_refused(self):
        # Opened to everybody on the file system, the socket still refuses.
        os.chmod(self.box.home, 0o711)
        os.chmod(self.path, 0o666)
        out = attach(self.path, user=65534, timeout=10)
        self.assertIn("console: not for this user", out)
        self.assertNotIn("login:", out)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

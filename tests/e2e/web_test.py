"""The web pages of the real program in headless Chromium (Playwright,
tests/e2e/web/): a user logs in, writes a mail whose subject and text hold
markup, reads it back escaped and erases it; the sysop passes the sysop
check and sees the sysop page. Screenshots go to the mailbox's home, or to
TARN_WEB_SHOTS (docs/images to renew the documentation's). Skipped with a
word when node, Chromium or the npm packages (npm ci in tests/e2e/web) are
missing."""
import os
import shutil
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox  # noqa: E402

BINARY = None
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web")
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
SYSOP_SECRET = "webSysopSecret42"


def missing():
    """What the test needs and this machine lacks, or ""."""
    if not shutil.which("node"):
        return "node is not installed"
    if not os.access(CHROMIUM, os.X_OK):
        return "Chromium is not installed (%s)" % CHROMIUM
    if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        return "playwright-core is not installed (npm ci in tests/e2e/web)"
    return ""


@unittest.skipIf(missing(), missing())
class WebPages(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox(BINARY, doors=("http",))
        self.http_port = self.box.door_ports["http"]
        with open(os.path.join(self.box.home, "passwd.trn"), "w") as f:
            f.write(SYSOP_SECRET + "\n")
        self.box.start_with_passwords({"N0USR": "userpw1", "N0SYS": "sysoppw1"})
        self.url = "http://127.0.0.1:%d" % self.http_port

    def tearDown(self):
        self.box.stop()
        self.box.cleanup()

    def test_a_user_writes_reads_and_erases_a_mail_with_markup(self):
        shots = os.environ.get("TARN_WEB_SHOTS") or self.box.home
        env = dict(os.environ, TARN_URL=self.url, TARN_BOX="N0BBS", TARN_CALL="N0USR", TARN_PASSWORD="userpw1",
                   TARN_SYSOP="N0SYS", TARN_SYSOP_PASSWORD="sysoppw1", TARN_SYSOP_SECRET=SYSOP_SECRET,
                   TARN_SHOTS=os.path.abspath(shots), CHROMIUM=CHROMIUM)
        run = subprocess.run(["node", os.path.join(HERE, "web_e2e.js")], cwd=HERE, env=env,
                             capture_output=True, text=True, timeout=180)
        print(run.stdout, run.stderr)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(os.path.exists(os.path.join(shots, "web-read.png")))
        # The logins are in the log book as web logins.
        book = "".join(self.box.read(os.path.join("log", n)) for n in os.listdir(os.path.join(self.box.home, "log")))
        self.assertIn("via HTTP", book)

    def test_robots_and_a_refused_request(self):
        with urllib.request.urlopen(self.url + "/robots.txt", timeout=10) as r:
            self.assertEqual(r.read(), b"User-agent: *\nDisallow: /\n")
        import socket
        with socket.create_connection(("127.0.0.1", self.http_port), timeout=10) as s:
            s.sendall(b"GET /" + b"a" * 5000 + b" HTTP/1.1\r\n\r\n")
            answer = s.recv(200)
        self.assertTrue(answer.startswith(b"HTTP/1.1 414 "), answer)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)

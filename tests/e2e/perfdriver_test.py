"""The benchmark driver bench/perf_real.py runs against the real program: a
tiny store, a few commands of every kind and a few links. No figure is
judged here (the driver's figures are timings); the test keeps the driver
working as the program changes: every message imported, every command
answered, every link logged in, the mailbox stopped in order."""
import os
import re
import subprocess
import sys
import unittest

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "perf_real.py")
BINARY = None
LINKS = 3


class PerfDriver(unittest.TestCase):
    def test_a_tiny_run_gives_every_row(self):
        run = subprocess.run([sys.executable, DRIVER, BINARY, "--sizes", "150", "--idle", "1", "--commands", "5",
                              "--rounds", "1", "--links", str(LINKS)],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("the import stored", run.stderr)
        self.assertNotIn("link error", run.stderr)
        rows = dict(re.findall(r"^\| (.+?) \| (.+?) \|$", run.stdout, re.M))
        for kind in ("READ n", "LIST newest 20", "CHECK 20"):
            size = re.search(r"\((\d+)\)$", rows["%s: answer ms, median / 99%% (bytes)" % kind])
            # A real answer, not a one-line refusal such as "not available".
            self.assertGreater(int(size.group(1)), 150, (kind, run.stdout))
        self.assertIn("(%d logged in)" % LINKS, rows["peak RSS with %d links open, MB" % LINKS])
        self.assertNotIn("exit status", rows)
        self.assertTrue(run.stdout.startswith("Machine: "), run.stdout)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()

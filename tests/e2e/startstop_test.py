"""The real program in a fresh home: it starts headless, opens its telnet
port and stops in order on SIGTERM."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox  # noqa: E402

BINARY = None


class StartStop(unittest.TestCase):
    def test_start_and_orderly_stop(self):
        box = Mailbox(BINARY)
        try:
            box.start()
            self.assertIsNone(box.proc.poll(), "mailbox ended by itself")
            self.assertEqual(box.stop(), 0)
            log = box.read("trace/syslog.trn")
            self.assertIn("#L Start: V1.06b58 DOS", log)
            # The clock settings of init.trn (pcisutc 1) hold from the very
            # first line on, before the parameters are loaded.
            start = next(line for line in log.splitlines() if "Start: V1.06b58" in line)
            self.assertEqual(start[17], "z", start)
            self.assertIn("stop V1.06b58 DOS (SIGTERM received)", log)
            self.assertTrue(os.path.exists(os.path.join(box.home, "msg", "messages.gb")))
        finally:
            box.stop()
            box.cleanup()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

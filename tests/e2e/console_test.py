"""The sysop at the program's terminal: OSHELL hands the terminal to a shell
command and takes it back, and the session goes on."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.mailbox import Mailbox  # noqa: E402

BINARY = None


class ConsoleShell(unittest.TestCase):
    def test_shell_command_gets_the_terminal_and_gives_it_back(self):
        box = Mailbox(BINARY)
        try:
            box.start(console=True)
            c = box.console
            c.expect("login:")
            c.type(".")
            c.expect("-->")
            c.type("OSHELL echo shell-$((6*7))")
            out = c.expect("press a key", timeout=15)
            self.assertIn("shell-42", out)
            c.type("")
            # The console shows the window again, then the prompt comes back.
            c.expect("\r              \r")
            c.expect("-->")
            c.type("VERSION")
            c.expect("Tarnmail", timeout=10)
            self.assertEqual(box.stop(), 0)
        finally:
            box.stop()
            box.cleanup()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

"""The sysop's console screen in a real terminal (tmux): framed windows
with titles and colours, the focus keys, the desktop's hot keys and
dialogs, a resize, and a pasted command line."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness.tmux import TmuxConsole, tmux_available  # noqa: E402

BINARY = None
FOCUSED, UNFOCUSED, TEXT = 0x2F, 0x6F, 0x70


def row_text(row):
    return "".join(c.ch for c in row)


def title_row(cells, title):
    """The row of the top edge of the window with that title."""
    for y, row in enumerate(cells):
        line = row_text(row)
        if "\u250c" in line and " %s " % title in line:
            return y, line.index(" %s " % title) + 1
    return None, None


@unittest.skipUnless(tmux_available(), "tmux is not installed")
class ConsoleScreen(unittest.TestCase):
    def setUp(self):
        self.c = TmuxConsole(BINARY).start()
        self.c.wait_text("About")
        self.c.send("Space")   # the About box goes at a key
        self.c.wait_for(lambda s: "login:" in s and "About" not in s, "the login prompt")

    def tearDown(self):
        self.c.stop()

    def frame_colour(self, title):
        cells = self.c.cells()
        y, x = title_row(cells, title)
        self.assertIsNotNone(y, "no window %s on\n%s" % (title, self.c.text()))
        return cells[y][x].attr

    def wait_focus(self, title):
        deadline = time.monotonic() + 10
        while self.frame_colour(title) != FOCUSED:
            if time.monotonic() > deadline:
                self.fail("window %s never got the focus:\n%s" % (title, self.c.ansi()))
            time.sleep(0.05)

    def wait_size(self, cols, rows):
        """Waits until the bottom frame lies on the last row at full width."""
        def drawn(screen):
            lines = screen.rstrip("\n").split("\n")
            return len(lines) == rows and lines[-1].startswith("\u2514") and len(lines[-1]) == cols
        self.c.wait_for(drawn, "the screen at %dx%d" % (cols, rows))

    def login_sysop(self):
        self.c.type(".")
        self.c.wait_text("(N0SYS)-->")

    def test_start_shows_the_framed_windows_with_titles_numbers_and_colours(self):
        cells = self.c.cells()
        self.assertIn("Tarnmail", row_text(cells[0]))
        self.assertIn("N0BBS", row_text(cells[0]))
        for number, title in enumerate(["Monitor", "Console", "Sysop"], 1):
            y, x = title_row(cells, title)
            self.assertIsNotNone(y, title)
            line = row_text(cells[y])
            self.assertEqual(line[0], "\u250c")
            self.assertEqual(line[-1], "\u2510")
            self.assertEqual(line[-3], str(number))   # the window number on the top edge
            self.assertEqual(row_text(cells[y + 1])[0], "\u2502")
            self.assertEqual(cells[y + 1][1].attr, TEXT)
            # The Sysop window has the focus: its frame is in the focus colour.
            self.assertEqual(cells[y][x].attr, FOCUSED if title == "Sysop" else UNFOCUSED, title)
        self.assertEqual(row_text(cells[-1])[0], "\u2514")

    def test_function_keys_and_alt_numbers_switch_the_focus(self):
        self.c.send("F1")
        self.wait_focus("Monitor")
        self.assertEqual(self.frame_colour("Sysop"), UNFOCUSED)
        self.c.send("M-2")
        self.wait_focus("Console")
        self.assertEqual(self.frame_colour("Monitor"), UNFOCUSED)
        self.c.send("F9")   # no window 9: nothing changes
        self.c.send("F3")
        self.wait_focus("Sysop")
        # Alt-0 asks for the number of the window.
        self.c.send("M-0")
        self.c.wait_text("new window:")
        self.c.send("C-y")
        self.c.type("1")
        self.wait_focus("Monitor")
        # Keys go to the focused window: typed into Sysop after F3.
        self.c.send("F3")
        self.wait_focus("Sysop")
        self.login_sysop()

    def test_alt_x_asks_and_y_shuts_the_mailbox_down_with_status_0(self):
        self.c.send("M-x")
        self.c.wait_text("Mailbox shutdown?  (Y/N) Y")
        self.c.send("y")
        self.assertEqual(self.c.exit_status(), 0)

    def test_alt_x_answered_no_keeps_the_mailbox_running(self):
        self.c.send("M-x")
        self.c.wait_text("Mailbox shutdown?")
        self.c.send("n")
        self.c.wait_for(lambda s: "Mailbox shutdown?" not in s, "the question closed")
        self.login_sysop()

    def test_ctrl_f3_opens_a_new_console_login_after_test_s_ended_the_sysop(self):
        self.login_sysop()
        self.c.type("TEST S")
        self.c.wait_for(lambda s: " Sysop " not in s, "the Sysop window closed")
        self.c.send("C-F3")
        self.c.wait_text("Call [Boxcall]:")
        self.c.type("n0sys")
        screen = self.c.wait_text("(N0SYS)-->")
        self.assertIn(" N0SYS ", screen)   # the window of the new login
        self.c.type("WHOAMI")
        self.c.wait_text("You are (N0SYS)")

    def test_a_resize_redraws_the_screen_at_the_new_size(self):
        self.c.resize(120, 40)
        self.wait_size(120, 40)
        cells = self.c.cells()
        y, _ = title_row(cells, "Sysop")
        self.assertEqual(row_text(cells[y])[-1], "\u2510")
        self.assertEqual(row_text(cells[39]), "\u2514" + "\u2500" * 118 + "\u2518")
        self.c.resize(60, 20)
        self.wait_size(60, 20)

    def test_a_pasted_command_line_arrives_whole(self):
        # On 80 columns the line is longer than the window: the field scrolls.
        self.c.resize(80, 25)
        self.wait_size(80, 25)
        self.login_sysop()
        word = "".join(chr(ord("a") + i % 26) for i in range(62))
        command = "APPEND %s paste.txt" % word
        self.assertEqual(len(command), 79)   # the longest command line (80 with its end)
        self.c.paste(command + "\r")
        # The command ran when the next prompt is there.
        self.c.wait_for(lambda s: s.count("(N0SYS)-->") >= 2, "the next prompt")
        with open(os.path.join(self.c.box.home, "paste.txt")) as f:
            self.assertEqual(f.read(), word + "\n")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

"""The sysop's console in a real terminal emulator: the mailbox runs in a
tmux pane of a private tmux server; the test sends keys as tmux does for a
keyboard, and reads the screen back with its characters and colours."""
import os
import re
import shutil
import subprocess
import time

from .mailbox import Mailbox

# ANSI colour numbers back to PC colour numbers (red = 4, blue = 1).
PC_COLOUR = [0, 4, 2, 6, 1, 5, 3, 7]
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def tmux_available():
    return shutil.which("tmux") is not None


class Cell:
    __slots__ = ("ch", "attr")

    def __init__(self, ch, attr):
        self.ch = ch
        self.attr = attr

    def __repr__(self):
        return "%r/%02X" % (self.ch, self.attr)


def parse_screen(text):
    """Turns `capture-pane -e -p` output into rows of cells, each with the
    PC colour attribute (foreground, bright bit, background) it shows."""
    rows = []
    fg, bg, bright = 7, 0, False
    for line in text.rstrip("\n").split("\n"):
        row = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
                for p in params:
                    if p == 0:
                        fg, bg, bright = 7, 0, False
                    elif 30 <= p <= 37:
                        fg, bright = PC_COLOUR[p - 30], False
                    elif 90 <= p <= 97:
                        fg, bright = PC_COLOUR[p - 90], True
                    elif p == 39:
                        fg, bright = 7, False
                    elif 40 <= p <= 47:
                        bg = PC_COLOUR[p - 40]
                    elif p == 49:
                        bg = 0
                pos = m.end()
                continue
            row.append(Cell(line[pos], (bg << 4) | (8 if bright else 0) | fg))
            pos += 1
        rows.append(row)
    return rows


class TmuxConsole:
    """A mailbox with its console in a tmux pane of cols x rows."""

    def __init__(self, binary, cols=100, rows=30, **mailbox_args):
        self.box = Mailbox(binary, **mailbox_args)
        self.socket = "tarn-%d-%d" % (os.getpid(), id(self))
        self.cols, self.rows = cols, rows
        self.status_file = os.path.join(self.box.home, "exit-status.txt")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=check, capture_output=True, text=True)

    def start(self):
        command = "cd %s && env TARNMAIL_HOME=%s LANG=C.UTF-8 TERM=xterm %s 2>stderr.txt; echo $? > %s; sleep 600" % (
            self.box.home, self.box.home, os.path.abspath(self.box.binary), self.status_file)
        self.tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows), "-s", "box", command)
        return self

    def stop(self):
        self.tmux("kill-server", check=False)
        self.box.cleanup()

    def send(self, *keys):
        self.tmux("send-keys", "-t", "box", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "box", "-l", text)
        self.send("Enter")

    def paste(self, text):
        """The text arrives as one write, as a terminal pastes it."""
        self.tmux("set-buffer", "-b", "paste", text)
        self.tmux("paste-buffer", "-b", "paste", "-t", "box")

    def resize(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.tmux("resize-window", "-t", "box", "-x", str(cols), "-y", str(rows))

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "box").stdout

    def cells(self):
        return parse_screen(self.tmux("capture-pane", "-e", "-p", "-t", "box").stdout)

    def ansi(self):
        return self.tmux("capture-pane", "-e", "-p", "-t", "box").stdout

    def wait_for(self, predicate, what, timeout=15):
        """Polls the screen until predicate(text) holds."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.text()
            if predicate(screen):
                return screen
            if time.monotonic() > deadline:
                raise TimeoutError("screen never showed %s:\n%s" % (what, screen))
            time.sleep(0.1)

    def wait_text(self, text, timeout=15):
        return self.wait_for(lambda s: text in s, repr(text), timeout)

    def exit_status(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.status_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            except FileNotFoundError:
                pass
            time.sleep(0.1)
        return None

#!/usr/bin/env python3
"""Writes a picture of the sysop console: the mailbox runs in a tmux pane,
the sysop logs in and types a command, the pane is captured with its
colours, turned into HTML and photographed by headless Chromium.

    scripts/console_png.py BINARY OUT.png

Needs tmux and chromium (Debian packages). Not part of the test suite."""
import html
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.tmux import TmuxConsole, parse_screen  # noqa: E402

# PC colours as the usual VGA palette (normal and bright).
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
           "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"]
CELL_W, CELL_H = 9, 18


def screen_html(rows, cols, nrows):
    out = ['<html><head><meta charset="utf-8"><style>',
           "body{margin:0;background:#000}",
           "pre{margin:0;font:15px/18px 'DejaVu Sans Mono',monospace}",
           "span{white-space:pre}",
           "</style></head><body><pre>"]
    for y in range(nrows):
        row = rows[y] if y < len(rows) else []
        line = []
        for x in range(cols):
            cell = row[x] if x < len(row) else None
            ch, attr = (cell.ch, cell.attr) if cell else (" ", 0x07)
            line.append('<span style="color:%s;background:%s">%s</span>' % (
                PALETTE[attr & 0x0F], PALETTE[(attr >> 4) & 0x07], html.escape(ch)))
        out.append("".join(line))
    out.append("</pre></body></html>")
    return "\n".join(out)


def photograph(page, png, width, height):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise SystemExit("chromium is not installed")
    profile = tempfile.mkdtemp(prefix="tarn-chromium-")
    args = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
            "--hide-scrollbars", "--window-size=%d,%d" % (width, height), "--screenshot=" + png, "file://" + page]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    try:
        subprocess.run(args, check=True, capture_output=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    binary, png = sys.argv[1], os.path.abspath(sys.argv[2])
    cols, nrows = 100, 32
    c = TmuxConsole(binary, cols=cols, rows=nrows).start()
    try:
        c.wait_text("About")
        c.send("Space")
        c.wait_for(lambda s: "login:" in s and "About" not in s, "the login prompt")
        c.type(".")
        c.wait_text("(N0SYS)-->")
        c.type("PS")
        time.sleep(1)
        c.send("M-x")
        c.wait_text("Mailbox shutdown?")
        rows = c.cells()
        c.send("n")
    finally:
        c.stop()
    work = tempfile.mkdtemp(prefix="tarn-png-")
    try:
        page = os.path.join(work, "console.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(screen_html(rows, cols, nrows))
        photograph(page, png, cols * CELL_W, nrows * CELL_H)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(png)


if __name__ == "__main__":
    main()

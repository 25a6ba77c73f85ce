#!/usr/bin/env python3
"""Our AX.25 over KISS against Direwolf's own AX.25 (AGWPE), on the simulated
radio: two Direwolf soundmodems wired audio to audio (tests/e2e/harness).

A mail of SIZE bytes is saved over telnet, then a station on modem A's
AGWPE port connects over the air and reads it; the figure is the time from
the READ command to the prompt after the mail. The same in one run:
  1200 Bd, the mailbox on modem B's KISS port (our stack)
  1200 Bd, the mailbox on modem B's AGWPE port (Direwolf's stack)
  9600 Bd, the mailbox on modem B's KISS port, then on its AGWPE port
and the channel use: mail bits / (seconds x bit rate). Direwolf draws its
p-persistence from the same random sequence in every run, so repeated
runs of one setting hardly differ.
At 9600 Bd both stacks get a window of 32 frames (modulo-128 links) and
every modem a slot time of 30 ms (NINE_* below): window 4 leaves the
channel idle while acknowledgements come back, and 1200-Bd slots waste
air. KISS_9600 replaces the mailbox's link.trn lines for its KISS port
(e.g. "window 32\npersist 255\n"), STATION_9600 the modems' extra
Direwolf lines.
KISS_TIMELINE=FILE appends the frame timeline of each run's READ to FILE:
a listener on each modem's KISS port notes every frame it decodes.
Usage: kiss_radio.py BINARY [SIZE] [RUNS]   (SIZE default 10240; RUNS: e.g.
1200/KISS,1200/AGWPE,9600/KISS,9600/AGWPE, the default)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.mailbox import Mailbox, TelnetStation, free_port  # noqa: E402
from harness.radio import AgwClient, FrameTap, RadioPair, timeline  # noqa: E402

# A 9600 Bd channel: every station with a slot time of 30 ms (the 100 ms
# of 1200 Bd would be four frames' worth of idle air per slot) and windows
# of 32 frames on modulo-128 links, Direwolf's stack (EMAXFRAME, and the
# mailbox's AGWPE driver) as well as ours.
NINE_STATION = "SLOTTIME 3\nEMAXFRAME 32\n"
NINE_KISS = "window 32\nslottime 3\n"
NINE_AGWPE = "agwwindow 32\n"

LINE = "%04d the quick brown fox jumps over the lazy dog 0123456789 ABCDEF"


def mail_lines(size):
    lines, n = [], 0
    while n < size:
        lines.append(LINE % len(lines))
        n += len(lines[-1]) + 1
    return lines


def save_mail(box, lines):
    c = box.console
    c.expect("login:")
    c.type(".")
    c.expect("-->")
    c.type("ALTER N0USR TTYPW benchpw")
    c.expect("-->")
    st = TelnetStation(box.telnet_port, timeout=30)
    st.expect("login:")
    st.send("N0USR")
    st.expect("password:")
    st.send("benchpw")
    st.expect("-->", timeout=30)
    st.send("SP N0USR @ N0BBS")
    st.expect("Title:")
    st.send("bench mail")
    st.expect("/EX")
    for line in lines:
        st.send(line)
    st.send("/EX")
    st.expect("Saved:", timeout=60)
    st.expect("-->")
    st.send("QUIT")
    st.close()


def read_over_the_air(port_a, lines):
    station = AgwClient(port_a)
    try:
        station.send_frame("X", "N0USR")
        station.wait_frame("X")
        station.send_frame("C", "N0USR", "N0BBS-8")
        station.wait_frame("C", timeout=60)
        station.received_text("-->", timeout=120)
        start = time.monotonic()
        station.send_frame("D", "N0USR", "N0BBS-8", b"READ N0USR 1\r")
        text = station.received_text(lines[-1] + "\r", timeout=1200)
        took = time.monotonic() - start
        got = [l for l in text.split("\r") if l[:4].isdigit()]
        station.send_frame("D", "N0USR", "N0BBS-8", b"QUIT\r")
        try:
            station.wait_frame("d", timeout=60)
        except TimeoutError:
            pass
        return start, took, got == lines
    finally:
        station.close()


def run(binary, modem, backend, lines):
    port_a, port_b, kiss_a, kiss_b = free_port(), free_port(), free_port(), free_port()
    conf = "TXDELAY 10\nFRACK 2\nRETRY 3\n" + (os.environ.get("STATION_9600", NINE_STATION) if modem >= 9600 else "")
    radio = RadioPair(port_a, port_b, kiss_a=kiss_a, kiss_b=kiss_b, modem=modem, extra_conf=conf)
    trace = os.environ.get("KISS_TIMELINE")
    taps = [FrameTap(kiss_a, "A"), FrameTap(kiss_b, "B")] if trace else []
    for t in taps:
        t.start()
    if backend == "KISS":
        fast = os.environ.get("KISS_9600", NINE_KISS) if modem >= 9600 else ""
        box = Mailbox(binary, extra_link="kiss 127.0.0.1:%d 0 VHF\ntxdelay 10\nbitrate %d\n%s" % (kiss_b, modem, fast))
    else:
        box = Mailbox(binary, agw="127.0.0.1:%d" % port_b, extra_link=NINE_AGWPE if modem >= 9600 else "")
    try:
        box.start(console=True)
        save_mail(box, lines)
        start, took, intact = read_over_the_air(port_a, lines)
        if taps:
            with open(trace, "a") as f:
                f.write("== %d Bd %s: %.1f s (heard by A: sent by the mailbox side)\n" % (modem, backend, took))
                f.write("\n".join(timeline(taps, modem, start - 0.5)) + "\n")
        return took, intact
    finally:
        for t in taps:
            t.stop()
        box.stop()
        box.cleanup()
        radio.stop()


def main():
    binary = os.path.abspath(sys.argv[1])
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 10240
    lines = mail_lines(size)
    nbytes = sum(len(l) + 1 for l in lines)
    results = {}
    runs = sys.argv[3] if len(sys.argv) > 3 else "1200/KISS,1200/AGWPE,9600/KISS,9600/AGWPE"
    for modem, backend in [(int(r.split("/")[0]), r.split("/")[1]) for r in runs.split(",")]:
        took, intact = run(binary, modem, backend, lines)
        results[(modem, backend)] = took
        print("%5d Bd %-6s %6d bytes %7.1f s %6.0f byte/s channel use %3.0f%% %s"
              % (modem, backend, nbytes, took, nbytes / took, 100.0 * nbytes * 8 / (took * modem),
                 "intact" if intact else "DAMAGED"), flush=True)
    if (1200, "KISS") in results and (1200, "AGWPE") in results:
        ratio = results[(1200, "KISS")] / results[(1200, "AGWPE")]
        print("1200 Bd time ratio KISS/AGWPE: %.2f (goal <= 1.0)" % ratio)
    if (9600, "KISS") in results and (9600, "AGWPE") in results:
        print("9600 Bd time ratio KISS/AGWPE: %.2f" % (results[(9600, "KISS")] / results[(9600, "AGWPE")]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

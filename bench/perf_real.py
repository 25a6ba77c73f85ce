#!/usr/bin/env python3
"""The performance figures of the real program on the real clock, as one table.

For each store size (default 5,000 and 100,000 messages):

  1. import: a generated import file of that many messages (bulletins in
     28 boards, 15% personal mail to 400 users, texts of 300 to 3,000 bytes
     around a median of 900, as bench/storegen makes them) is fed to the
     built mailbox with BATCH at the console; the rate is messages stored
     per second of wall time, and the mailbox's own CPU time per message;
  2. a fresh start of the mailbox, headless, on that store; once CHECK
     answers (the crontab builds the check list's numbers after an import),
     idle CPU with no user for IDLE seconds (the run time of all its
     threads, from /proc/PID/task/*/schedstat, as a share of one core);
  3. per command: ROUNDS telnet sessions per command kind, each giving
     COMMANDS commands (READ of a random message of a random board, LIST
     of the newest 20 of a random board, CHECK 20); the mailbox's CPU time
     over a session's commands divided by their number (the median and
     range of the sessions: on a shared machine the same binary varies by
     up to 2x from session to session), and the answer time at the client
     (from sending the line to the next prompt), median and 99th
     percentile, and the mean size of an answer;
  4. peak RSS (VmHWM of /proc/PID/status) after the commands, then with
     LINKS telnet users logged in at once (each gives one CHECK 20); and
     the private part of the resident set (RssAnon: heap, stacks, written
     data), since the rest is program and library code shared with every
     other process that uses it.

Every figure is of the mailbox process only and measured while it runs on
the real clock; the machine and its load average are printed with the
table. Usage:

  perf_real.py BINARY [--sizes 5000,100000] [--idle 60] [--commands 200]
               [--rounds 3] [--links 70] [--seed 4711]

CPU per command includes everything the mailbox does for the line: the
telnet input, the command, its output and the prompt.
"""
import argparse
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.mailbox import DEFAULT_INIT, Mailbox, station_address, telnet_login  # noqa: E402
from procstat import machine, memory_kb, run_ns  # noqa: E402

BOARDS = ["GENERAL", "SALE", "SEARCH", "DXNEWS", "QSL", "CONTEST", "DXPEDIT", "LINUX", "NODES", "BBS",
          "APRS", "ANTENNA", "HF", "VHF", "UHF", "DIGI", "KEPLER", "OSCAR", "SOLAR", "PROPAG", "HAMFEST",
          "MEETING", "TECH", "PACKET", "AMSAT", "WX", "EVENTS", "CLUSTER"]
USERS = 400
PERSONAL = 0.15
SIZE_LOW, SIZE_HIGH, SIZE_MEDIAN, SIZE_SIGMA = 300, 3000, 900.0, 0.55
WORDS = ("the quick brown fox jumps over lazy dog packet radio mailbox station antenna band "
         "contest signal report bulletin forward node link frequency meeting net").split()
BENCH_USER, BENCH_PW = "N0BEN", "benchpw"
SETTLE_S = 5
IMPORT_LIMIT_S = 3600
CHECK_READY_S = 600


def user_call(i):
    return "N%dU%s%s" % (i % 10, chr(ord("A") + (i // 10) % 26), chr(ord("A") + i // 260))


def link_call(i):
    return "N%dLK%s" % (i % 10, chr(ord("A") + i // 10))


def text_of(size, rnd):
    lines, line, total = [], [], 0
    while total < size:
        word = rnd.choice(WORDS)
        line.append(word)
        total += len(word) + 1
        if sum(len(w) + 1 for w in line) > 60:
            lines.append(" ".join(line))
            line = []
    if line:
        lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def import_file(count, rnd):
    """The import file of count messages; returns (text, messages per board)."""
    parts, per_board = [], dict.fromkeys(BOARDS, 0)
    for i in range(count):
        size = int(min(SIZE_HIGH, max(SIZE_LOW, rnd.lognormvariate(math.log(SIZE_MEDIAN), SIZE_SIGMA))))
        sender = user_call(rnd.randrange(USERS))
        if rnd.random() < PERSONAL:
            head = "SP %s < %s Personal note %d" % (user_call(rnd.randrange(USERS)), sender, i)
        else:
            board = rnd.choice(BOARDS)
            per_board[board] += 1
            head = "SB %s @ WW < %s $B%07dBEN Bulletin %d" % (board, sender, i, i)
        parts.append("%s\n%snnnn\n" % (head, text_of(size, rnd)))
    parts.append("impdel\n")
    return "".join(parts), per_board


def import_store(box, count, rnd, passwords):
    """Imports count messages into box's home at the console; returns the
    messages per board and (messages stored per second, CPU ms per message)."""
    text, per_board = import_file(count, rnd)
    with open(os.path.join(box.home, "bench.imp"), "w") as f:
        f.write(text)
    with open(os.path.join(box.home, "bench.bat"), "w") as f:
        f.write("true\n")
    box.start_with_passwords(passwords)
    pid = box.proc.pid
    imp = os.path.join(box.home, "bench.imp")
    start, ns = time.monotonic(), run_ns(pid)
    box.console.type("BATCH bench")
    while os.path.exists(imp):
        time.sleep(0.01)
        if time.monotonic() - start > IMPORT_LIMIT_S:
            raise RuntimeError("the import did not end")
    took, used = time.monotonic() - start, run_ns(pid) - ns
    box.stop()
    stored = stored_messages(box.home)
    if stored != count:
        print("  the import stored %d of %d messages" % (stored, count), file=sys.stderr)
    return per_board, (stored / took, used / 1e6 / max(1, stored))


def stored_messages(home):
    """Records in every index (list.trn, 128 bytes each) of the store."""
    total = 0
    for top in ("info", "user"):
        for root, _, files in os.walk(os.path.join(home, top)):
            if "list.trn" in files:
                total += os.path.getsize(os.path.join(root, "list.trn")) // 128
    return total


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def wait_for_check_list(box):
    """Waits until CHECK answers: after an import the crontab first builds
    the check list's board numbers (REORG N)."""
    st = telnet_login(box.telnet_port, BENCH_USER, BENCH_PW, timeout=60)
    deadline = time.monotonic() + CHECK_READY_S
    while True:
        st.send("CHECK 1")
        if "not available" not in st.expect("-->"):
            break
        if time.monotonic() > deadline:
            raise RuntimeError("the check list was not built in %d s" % CHECK_READY_S)
        time.sleep(1)
    st.send("QUIT")
    st.close()


def command_session(box, commands):
    """CPU ms per command, the answer times (ms) and the bytes answered of
    one session giving commands."""
    pid = box.proc.pid
    st = telnet_login(box.telnet_port, BENCH_USER, BENCH_PW, timeout=60)
    st.send(commands[0])  # the first command of a kind warms the caches for the rest
    st.expect("-->")
    waits, answered = [], 0
    ns = run_ns(pid)
    for line in commands:
        t = time.monotonic()
        st.send(line)
        answered += len(st.expect("-->"))
        waits.append((time.monotonic() - t) * 1000)
    used = run_ns(pid) - ns
    st.send("QUIT")
    st.close()
    return used / 1e6 / len(commands), waits, answered


def command_lines(kind, per_board, count, rnd):
    boards = [b for b, n in per_board.items() if n > 0]
    lines = []
    for _ in range(count):
        board = rnd.choice(boards)
        if kind == "READ n":
            lines.append("READ %s %d" % (board, rnd.randint(1, per_board[board])))
        elif kind == "LIST newest 20":
            lines.append("LIST %s -20" % board)
        else:
            lines.append("CHECK 20")
    return lines


def links_open(box, links):
    """Peak RSS and private memory (KiB) with links users logged in at
    once, and how many got in. They log in one after the other, since the mailbox
    refuses more logins in progress at once than its limit."""
    stations, errors = [], []
    for i in range(links):
        try:
            # Each from its own address: the mailbox limits logins per address.
            st = telnet_login(box.telnet_port, link_call(i), "pw%d" % i, timeout=60, source=station_address(i))
            st.send("CHECK 20")
            st.expect("-->")
            stations.append(st)
        except Exception as e:  # noqa: BLE001 - reported with the figures
            errors.append("%s: %s" % (link_call(i), e))
    peak, _, private = memory_kb(box.proc.pid)
    for st in stations:
        st.close()
    return peak, private, len(stations), errors


KINDS = ["READ n", "LIST newest 20", "CHECK 20"]


def measure_store(binary, size, args):
    rnd = random.Random(args.seed)
    passwords = {BENCH_USER: BENCH_PW}
    passwords.update({link_call(i): "pw%d" % i for i in range(args.links)})
    box = Mailbox(binary, init=DEFAULT_INIT)
    out = {}
    try:
        per_board, (rate, import_ms) = import_store(box, size, rnd, passwords)
        out["import rate, messages/s"] = "%.0f" % rate
        out["import, CPU ms per message"] = "%.2f" % import_ms
        box.start()
        pid = box.proc.pid
        wait_for_check_list(box)
        time.sleep(SETTLE_S)
        ns, t = run_ns(pid), time.monotonic()
        time.sleep(args.idle)
        idle = 100.0 * (run_ns(pid) - ns) / 1e9 / (time.monotonic() - t)
        out["idle, no user, % of one core"] = "%.4f" % idle
        peak, _, private = memory_kb(pid)
        out["peak RSS after start and idle, MB"] = "%.1f" % (peak / 1024)
        out["private memory (RssAnon) after start and idle, MB"] = "%.1f" % (private / 1024)
        for kind in KINDS:
            cpus, waits, answered = [], [], 0
            for _ in range(args.rounds):
                cpu, w, a = command_session(box, command_lines(kind, per_board, args.commands, rnd))
                cpus.append(cpu)
                waits += w
                answered += a
            out["%s: CPU ms per command, median (range) of %d sessions" % (kind, args.rounds)] = \
                "%.3f (%.3f-%.3f)" % (percentile(cpus, 0.5), min(cpus), max(cpus))
            out["%s: answer ms, median / 99%% (bytes)" % kind] = "%.2f / %.2f (%d)" % (
                percentile(waits, 0.5), percentile(waits, 0.99), answered // len(waits))
        out["peak RSS after the commands, MB"] = "%.1f" % (memory_kb(pid)[0] / 1024)
        if args.links:
            peak, private, opened, errors = links_open(box, args.links)
            out["peak RSS with %d links open, MB" % args.links] = "%.1f (%d logged in)" % (peak / 1024, opened)
            out["private memory (RssAnon) with %d links open, MB" % args.links] = "%.1f" % (private / 1024)
            for e in errors[:5]:
                print("  link error:", e, file=sys.stderr)
        status = box.stop()
        if status != 0:
            out["exit status"] = str(status)
    finally:
        box.stop()
        box.cleanup()
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--sizes", default="5000,100000")
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--commands", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--links", type=int, default=70)
    parser.add_argument("--seed", type=int, default=4711)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {}
    for size in sizes:
        print("store of %d messages ..." % size, file=sys.stderr, flush=True)
        results[size] = measure_store(binary, size, args)
    rows = list(dict.fromkeys(k for r in results.values() for k in r))
    print("Machine: %s" % machine())
    print("| figure | %s |" % " | ".join("%d messages" % s for s in sizes))
    print("|---|" + "---|" * len(sizes))
    for row in rows:
        print("| %s | %s |" % (row, " | ".join(results[s].get(row, "-") for s in sizes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

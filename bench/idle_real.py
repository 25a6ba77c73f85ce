#!/usr/bin/env python3
"""Idle cost of the real program on the real clock.

Starts the built mailbox headless (no console, no user) in a temporary home,
lets it settle, then:

  1. measures its own CPU time over SECONDS, as a share of one core: the
     run time of all its threads in nanoseconds (/proc/PID/task/*/schedstat)
     and, coarser, utime + stime in clock ticks (/proc/PID/stat); load from
     other processes on the machine barely changes these figures;
  2. when strace is installed, attaches to it for STRACE_SECONDS and counts
     its system calls per second, by thread and call, so that every periodic
     waker shows (a blocking call that returns is one wake-up).

Usage: idle_real.py BINARY [SECONDS [STRACE_SECONDS]]   (defaults 60 and 20)
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.mailbox import Mailbox  # noqa: E402
from procstat import cpu_seconds, run_ns, thread_names  # noqa: E402

SETTLE = 5


def measure_cpu(pid, seconds):
    start_cpu, start_ns, start = cpu_seconds(pid), run_ns(pid), time.monotonic()
    time.sleep(seconds)
    used, ns, took = cpu_seconds(pid) - start_cpu, run_ns(pid) - start_ns, time.monotonic() - start
    return 100.0 * used / took, used, took, 100.0 * ns / 1e9 / took


def count_calls(pid, seconds):
    out = tempfile.mktemp(prefix="tarn-idle-strace-")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-p", str(pid), "-o", out],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.terminate()
    tracer.wait()
    calls = collections.Counter()
    line_re = re.compile(r"^(\d+)\s+(?:<\.\.\. )?(\w+)")
    try:
        with open(out) as f:
            for line in f:
                m = line_re.match(line)
                # A call interrupted and resumed shows twice; count its start.
                if m and "resumed>" not in line:
                    calls[(int(m.group(1)), m.group(2))] += 1
    finally:
        os.unlink(out)
    return calls


def main():
    binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    strace_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    box = Mailbox(binary)
    try:
        box.start()
        time.sleep(SETTLE)
        pid = box.proc.pid
        share, used, took, exact = measure_cpu(pid, seconds)
        print("idle CPU over %.0f s: %.4f %% of one core (run time); utime+stime %.2f s = %.4f %%"
              % (took, exact, used, share))
        if shutil.which("strace") and strace_seconds > 0:
            names = thread_names(pid)
            calls = count_calls(pid, strace_seconds)
            total = sum(calls.values())
            print("system calls over %.0f s: %.1f per second" % (strace_seconds, total / strace_seconds))
            print("%-8s %-16s %-18s %10s" % ("thread", "name", "call", "per second"))
            for (tid, call), n in sorted(calls.items(), key=lambda kv: -kv[1]):
                print("%-8d %-16s %-18s %10.2f" % (tid, names.get(tid, "?"), call, n / strace_seconds))
        elif strace_seconds > 0:
            print("strace is not installed: no count of wake-ups")
        box.stop()
    finally:
        box.cleanup()


if __name__ == "__main__":
    main()

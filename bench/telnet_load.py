#!/usr/bin/env python3
"""Many simultaneous telnet sessions against the real program.

Each session logs in with its own call and TTY password (set by the sysop
at the console first), then gives commands in a loop for the given time.
Reports the commands answered, errors, and the longest wait for an answer
(a stall). Usage: telnet_load.py BINARY [SESSIONS [SECONDS [COMMANDS]]]
COMMANDS is a comma-separated list (default "PS,VERSION,TIME,LIST,READ 1").
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness.mailbox import Mailbox, station_address, telnet_login  # noqa: E402


def call_of(i):
    return "N%dLD%s" % (i % 10, chr(ord("A") + i // 10))


def session(port, i, seconds, commands, result):
    worst, answered, errors = 0.0, 0, 0
    try:
        # Each from its own address: the mailbox limits logins per address.
        st = telnet_login(port, call_of(i), "pw%d" % i, timeout=60, source=station_address(i))
        st.timeout = 30
        end = time.monotonic() + seconds
        k = 0
        while time.monotonic() < end:
            t = time.monotonic()
            st.send(commands[k % len(commands)])
            st.expect("-->", timeout=30)
            worst = max(worst, time.monotonic() - t)
            answered += 1
            k += 1
        st.send("QUIT")
        st.close()
    except Exception as e:  # noqa: BLE001 - every failure counts as an error
        errors += 1
        result.setdefault("messages", []).append("%s: %s" % (call_of(i), e))
    with result["lock"]:
        result["worst"] = max(result["worst"], worst)
        result["answered"] += answered
        result["errors"] += errors


def main():
    binary = os.path.abspath(sys.argv[1])
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    commands = (sys.argv[4] if len(sys.argv) > 4 else "PS,VERSION,TIME,LIST,READ 1").split(",")
    box = Mailbox(binary)
    box.start_with_passwords({call_of(i): "pw%d" % i for i in range(sessions)})
    try:
        result = {"lock": threading.Lock(), "worst": 0.0, "answered": 0, "errors": 0}
        threads = [threading.Thread(target=session, args=(box.telnet_port, i, seconds, commands, result))
                   for i in range(sessions)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - start
        print("sessions=%d seconds=%.0f commands=%d (%.0f/s) errors=%d longest-wait=%.3fs"
              % (sessions, took, result["answered"], result["answered"] / took, result["errors"], result["worst"]))
        for m in result.get("messages", [])[:10]:
            print("  ", m)
        status = box.stop()
        print("exit status", status)
        return 0 if result["errors"] == 0 and status == 0 else 1
    finally:
        box.stop()
        box.cleanup()


if __name__ == "__main__":
    sys.exit(main())

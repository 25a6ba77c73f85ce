#!/usr/bin/env python3
"""Import and SEND throughput of the real program on the real clock.

The sysop starts BATCH at the console; the batch's import file holds N
bulletins (SB lines, texts of about 1 KiB, "nnnn") and ends with IMPDEL, so
the file is gone once the last mail is stored and synced. Reported in
messages per second for each case:

  sync         syncmail 1 (every mail on disk before it counts as saved)
  nosync       syncmail 0
  queue0       syncmail 1, every bulletin queued for a forward partner
  queue10000   the same with 10,000 entries already in the partner's queue
  telnet-*     five telnet users at once, each sending MESSAGES/25 bulletins
               with SB and waiting for "Saved" (group commit of their saves)

Usage: import_real.py BINARY [MESSAGES]   (default 5000)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import threading  # noqa: E402

from harness.mailbox import DEFAULT_INIT, Mailbox, station_address, telnet_login  # noqa: E402

TEXT = "The quick brown fox jumps over the lazy dog, again and again...\n" * 16
PARTNER = "N0FWD"


def import_file(count, tag):
    parts = []
    for i in range(count):
        parts.append("SB TEST @ WW < N0SYS $%s%06d Bulletin %d\n%snnnn\n" % (tag, i, i, TEXT))
    parts.append("impdel\n")
    return "".join(parts)


def run_case(binary, name, count, sync, partner, queued):
    init = DEFAULT_INIT + "syncmail %d\n" % (1 if sync else 0)
    box = Mailbox(binary, init=init)
    try:
        if partner:
            # The partner serves WW but is never called (no link path).
            with open(os.path.join(box.home, "fwd.trn"), "w") as f:
                f.write("%s  ------------------------ \n       WW\n" % PARTNER)
            os.makedirs(os.path.join(box.home, "fwd"), exist_ok=True)
            with open(os.path.join(box.home, "fwd", "i_%s.trn" % PARTNER.lower()), "w") as f:
                for i in range(queued):
                    f.write("TEST/OLD%04d 1024\n" % i)
        with open(os.path.join(box.home, "bench.imp"), "w") as f:
            f.write(import_file(count, name[:4].upper()))
        with open(os.path.join(box.home, "bench.bat"), "w") as f:
            f.write("true\n")
        box.start_with_passwords({})
        start = time.monotonic()
        box.console.type("BATCH bench")
        imp = os.path.join(box.home, "bench.imp")
        while os.path.exists(imp):
            time.sleep(0.01)
            if time.monotonic() - start > 600:
                raise RuntimeError("import did not end")
        took = time.monotonic() - start
        index = os.path.join(box.home, "info", "tmp", "test", "list.trn")
        stored = os.path.getsize(index) // 128 if os.path.exists(index) else 0
        queue = os.path.join(box.home, "fwd", "i_%s.trn" % PARTNER.lower())
        queued_after = sum(1 for _ in open(queue)) if partner and os.path.exists(queue) else 0
        box.stop()
        print("%-11s %6d stored in %6.2f s  %7.0f messages/s%s" % (
            name, stored, took, stored / took,
            "  (queue %d -> %d lines)" % (queued, queued_after) if partner else ""))
        return stored / took
    finally:
        box.cleanup()


def telnet_user(port, call, count, done, source):
    # Each from its own address: the mailbox limits logins per address.
    st = telnet_login(port, call, "pw", timeout=30, source=source)
    for i in range(count):
        st.send("SB TEST @ WW")
        st.expect("Title:")
        st.send("From %s number %d" % (call, i))
        st.expect("/EX")
        for line in TEXT.splitlines():
            st.send(line)
        st.send("/EX")
        if "Saved:" in st.expect("-->"):
            done.append(1)
    st.close()


def run_telnet(binary, name, count, sync):
    box = Mailbox(binary, init=DEFAULT_INIT + "syncmail %d\n" % (1 if sync else 0))
    calls = ["N0TA", "N0TB", "N0TC", "N0TD", "N0TE"]
    try:
        box.start_with_passwords(dict.fromkeys(calls, "pw"))
        done = []
        threads = [threading.Thread(target=telnet_user, args=(box.telnet_port, call, count, done, station_address(i)))
                   for i, call in enumerate(calls)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - start
        box.stop()
        print("%-11s %6d saved in %6.2f s  %7.0f messages/s" % (name, len(done), took, len(done) / took))
    finally:
        box.cleanup()


def main():
    binary = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    run_case(binary, "sync", count, True, False, 0)
    run_case(binary, "nosync", count, False, False, 0)
    run_case(binary, "queue0", count, True, True, 0)
    run_case(binary, "queue10000", count, True, True, 10000)
    run_telnet(binary, "telnet-sync", count // 25, True)
    run_telnet(binary, "telnet-nosync", count // 25, False)


if __name__ == "__main__":
    main()

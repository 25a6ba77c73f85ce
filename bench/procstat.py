"""Figures of a running process, read from /proc on the real clock.

run_ns is the run time of all its threads in nanoseconds (schedstat), so
load from other processes on the machine barely changes it; the rest are
the kernel's own counters of the process.
"""
import os


def run_ns(pid):
    """Run time of all threads of pid so far, in nanoseconds."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def cpu_seconds(pid):
    """utime + stime of pid in seconds (clock-tick resolution)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line (after pid and comm).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kb(pid):
    """(peak resident set, current resident set, current private memory) of
    pid in KiB. Most of the resident set is program and library code
    (RssFile, shared with every other process using it); the private part
    (RssAnon) is the heap, the stacks and the written data."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS", "RssAnon"):
                values[key] = int(rest.split()[0])
    return values.get("VmHWM", 0), values.get("VmRSS", 0), values.get("RssAnon", 0)


def thread_names(pid):
    names = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            names[int(tid)] = f.read().strip()
    return names


def machine():
    """The processor's name, the cores Linux shows and the load average."""
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return "%s, %d cores seen, load average %.1f" % (model, os.cpu_count() or 0, load)

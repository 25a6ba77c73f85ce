"""Checks an installed tree (a DESTDIR of `cmake --install`, or an unpacked
Debian package): the files a sysop relies on are there, and the installed
program, started on a copy of the installed example home, says in its
standard error (the journal, for the service) that the mailbox is disabled
until its address is set, and answers a telnet caller with "login:".

    python3 installed.py ROOT [PREFIX]   (the program is ROOT/PREFIX/sbin/tarnmail;
                                          PREFIX defaults to /usr)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness.mailbox import TelnetStation, free_port  # noqa: E402

MANPAGES = ["man8/tarnmail.8", "man5/init.trn.5", "man5/link.trn.5", "man5/fwd.trn.5", "man5/crontab.trn.5"]


class Layout:
    """Where an install under prefix puts things (below root)."""

    def __init__(self, root, prefix):
        def at(path):
            return os.path.join(root, path.lstrip("/"))
        system = prefix == "/usr"
        self.program = at(prefix + "/sbin/tarnmail")
        self.installed_program = prefix + "/sbin/tarnmail"
        self.share = at(prefix + "/share/tarnmail")
        self.man = at(prefix + "/share/man")
        self.unit = at(("/lib" if system else prefix + "/lib") + "/systemd/system/tarnmail.service")
        self.logrotate = at(("/etc" if system else prefix + "/etc") + "/logrotate.d/tarnmail")


def missing_files(lay):
    files = [lay.program, lay.unit, lay.logrotate] + [
        os.path.join(lay.share, f) for f in ("home/init.trn", "home/link.trn", "home/fwd.trn",
                                             "home/crontab.trn", "msg/messages.gb", "msg/help.gb")]
    missing = [f for f in files if not os.path.exists(f)]
    for page in MANPAGES:
        base = os.path.join(lay.man, page)
        if not (os.path.exists(base) or os.path.exists(base + ".gz")):
            missing.append(base)
    return missing


def unit_problems(lay):
    """The unit must run the installed program, restart on exit status 3
    and keep the hardening."""
    with open(lay.unit) as f:
        unit = f.read().splitlines()
    wanted = ["ExecStart=%s /N" % lay.installed_program, "RestartForceExitStatus=3", "Restart=on-failure",
              "NoNewPrivileges=yes", "ProtectSystem=strict", "ReadWritePaths=/var/lib/tarnmail",
              "PrivateTmp=yes", "ProtectHome=yes", "User=tarnmail"]
    return [w for w in wanted if w not in unit]


def run_example_home(lay):
    """Starts the installed program on a copy of the example home; returns
    (what the caller saw, standard error, exit status after SIGTERM)."""
    home = tempfile.mkdtemp(prefix="tarn-inst-")
    try:
        shutil.copytree(os.path.join(lay.share, "home"), home, dirs_exist_ok=True)
        port = free_port()
        link = os.path.join(home, "link.trn")
        with open(link) as f:
            text = f.read()
        with open(link, "w") as f:
            f.write(re.sub(r"(?m)^telnet 127\.0\.0\.1:\d+$", "telnet 127.0.0.1:%d" % port, text))
        env = dict(os.environ, TARNMAIL_HOME=home, LANG="C")
        proc = subprocess.Popen([lay.program, "/N"], cwd=home, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = ""
        try:
            deadline = time.monotonic() + 15
            while True:
                try:
                    station = TelnetStation(port)
                    break
                except OSError:
                    if time.monotonic() > deadline or proc.poll() is not None:
                        raise RuntimeError("the installed program opened no telnet port")
                    time.sleep(0.1)
            seen = station.expect("login:")
            station.close()
        finally:
            proc.terminate()
            _, err = proc.communicate(timeout=20)
        return seen, err.decode("latin-1"), proc.returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


def check(root, prefix="/usr"):
    lay = Layout(root, prefix)
    problems = ["missing: " + f for f in missing_files(lay)]
    if problems:
        return problems
    problems += ["unit lacks: " + w for w in unit_problems(lay)]
    _, err, status = run_example_home(lay)
    if "the mailbox is disabled (BOXADDRESS is not set)" not in err:
        problems.append("no notice of the disabled mailbox on standard error: %r" % err)
    if status != 0:
        problems.append("exit status %s after SIGTERM" % status)
    return problems


if __name__ == "__main__":
    found = check(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "/usr")
    for p in found:
        print(p)
    sys.exit(1 if found else 0)

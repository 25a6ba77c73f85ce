"""A private LinFBB (xfbbd, Debian package fbb) as a forwarding peer.

Every peer gets its own tree in a temporary directory: the sample
configuration of /etc/ax25/fbb copied and the keys that matter rewritten,
one telnet port on loopback, one forward partner reached over TCP. The
daemon runs as the unprivileged user nobody and is stopped by its own PID.
Its console client xfbbC adds users and starts forwards at once ("FW"),
so that no test waits for the minute timer.
"""
import glob
import os
import pwd
import select
import grp
import shlex
import shutil
import subprocess
import tempfile
import time

from harness.mailbox import TelnetStation, port_listens, stop_process

SAMPLE = "/etc/ax25/fbb"
XFBBD = "/usr/sbin/xfbbd"
XFBBC = "/usr/sbin/xfbbC"
VERSION = "7.0.11"
SYSOP = "N0SYS"
SYSOP_PASSWORD = "SYSOPPASSWORD"

# How this peer forwards: the fbb.conf keys for B1 compressed, FB
# uncompressed and plain ASCII (MBL) forwarding.
MODES = {
    "B1": ("OK 160", "OK 1"),
    "FB": ("OK 160", "NO"),
    "ASCII": ("NO", "NO"),
}


def available():
    return os.access(XFBBD, os.X_OK) and os.access(XFBBC, os.X_OK)


def lib_dir():
    found = glob.glob("/usr/lib/*/fbb")
    return found[0] if found else "/usr/lib/fbb"


FBB_CONF = """version = FBB{version}
callsign = {call}.#TEST.USA.NOAM
ssid = 0
qraloc = JN03QL
city = Testville
name = Test
sysop = {sysop}
sysmail = {sysop}
wpcalls = {sysop}
upbatch =
dwbatch =
data = {var}
config = {etc}
messages = {var}/mail
compressed = {var}/binmail
fbbdos = *,*,{var}/fbbdos,*,*,*,*,*
yapp = {var}/fbbdos/yapp
docs = {var}/docs
pg = {lib}/pg
fdir = {lib}/filter
sdir = {lib}/server
tdir = {lib}/tool
import = {var}/mail/mail.in
logs = OK
test = NO
fbbfwd = {fbbfwd}
fbbcomp = {fbbcomp}
askinfo = NO
mask = 3616
security = 0 4 59
warning = 255
housekeeping = 2
timeout = 10 20
maxdownload = 0 0
localtime = 0
beacon = 8
scroll = 1500 1500 1500
fwdheader = [$c] $$:$R
maxbids = 30000
lifetime = 30
zipcode = 00000
"""

# One telnet port; the address column is the TCP port in hexadecimal. The
# M/P-Fwd column 00/60 lets the peer call its partners only once an hour:
# the tests start every forward themselves.
PORT_SYS = """#Ports TNCs
 1     1
#Com Interface Address Baud
 1   9         {port:X}    0
#TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq
 0   0    0   0      0     0     0     0      00/01   ----  File-fwd.
 1   4    1   0      250   2     1     10     00/60   TUW   Telnet
"""

FORWARD_SYS = """# the one partner, reached over TCP
A {partner}
  P A
  C C {partner} 127.0.0.1 {partner_port}
  V {call}$W{password}$W
  B {partner}
  F {partner}
  G WW
  G USA
-----------
"""


class LinFbb:
    """A LinFBB tree and daemon. call is its call sign, partner the call of
    the mailbox it forwards with (reached at 127.0.0.1:partner_port, where
    it logs in with its own call and login_password)."""

    def __init__(self, call, telnet_port, console_port, partner, partner_port, login_password, mode="B1"):
        self.call = call
        self.telnet_port = telnet_port
        self.console_port = console_port
        self.partner = partner
        self.partner_port = partner_port
        self.login_password = login_password
        self.mode = mode
        self.root = tempfile.mkdtemp(prefix="linfbb-e2e-")
        os.chmod(self.root, 0o755)
        self.etc = os.path.join(self.root, "etc")
        self.var = os.path.join(self.root, "var")
        self.conf = os.path.join(self.etc, "fbb.conf")
        self.proc = None
        self.log = None
        self._build_tree()

    # The tree -----------------------------------------------------------

    def _build_tree(self):
        shutil.copytree(SAMPLE, self.etc)
        for sub in ["mail", "binmail"]:
            for n in range(10):
                os.makedirs(os.path.join(self.var, sub, "mail%d" % n))
        for sub in ["fbbdos/yapp", "log", "oldmail", "sat", "wp", "docs"]:
            os.makedirs(os.path.join(self.var, sub))
        self.write_conf()
        self._write("port.sys", PORT_SYS.format(port=self.telnet_port))
        self._write("forward.sys", FORWARD_SYS.format(
            partner=self.partner, partner_port=self.partner_port, call=self.call, password=self.login_password))
        self._write("bbs.sys", "".join("%02d %s\n" % (n, self.partner if n == 1 else "") for n in range(1, 81)))
        self._write("passwd.sys", "# generic password, then the sysop\nfbbgeneric\n%s 63 1023 %s\n"
                    % (SYSOP, SYSOP_PASSWORD))
        self._write("reject.sys", "# nothing is rejected\n")
        self._write("redist.sys", "# no redistribution\n")
        self._own_by_nobody()

    def write_conf(self):
        fbbfwd, fbbcomp = MODES[self.mode]
        self._write("fbb.conf", FBB_CONF.format(
            version=VERSION, call=self.call, sysop=SYSOP, var=self.var, etc=self.etc, lib=lib_dir(),
            fbbfwd=fbbfwd, fbbcomp=fbbcomp))

    def _write(self, name, text):
        with open(os.path.join(self.etc, name), "w") as f:
            f.write(text)

    def _own_by_nobody(self):
        if os.geteuid() != 0:
            return   # the daemon runs as the user who runs the tests
        uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        for top, dirs, files in os.walk(self.root):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.chown(name, uid, gid)

    def _as_nobody(self, argv):
        if os.geteuid() == 0:
            return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + argv
        return argv

    def _env(self):
        return dict(os.environ, FBBCONF=self.conf, HOME=self.var, LANG="C")

    # The daemon ---------------------------------------------------------

    def start(self, timeout=30):
        """Initialises the tree (once) and starts the daemon; returns when it
        reports itself ready."""
        if not os.path.exists(os.path.join(self.var, "dirmes.sys")):
            # It asks Y/N for every file it creates and loops on an ended
            # input: an endless stream of Y answers it.
            init = subprocess.run(["sh", "-c", "yes Y | exec " + shlex.join(self._as_nobody([XFBBD, "-i"]))],
                                  cwd=self.var, env=self._env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            if init.returncode not in (0, 2):
                raise RuntimeError("xfbbd -i failed (%d): %r" % (init.returncode, init.stdout[-800:]))
        self.logname = os.path.join(self.root, "xfbbd.out")
        self.log = open(self.logname, "wb")
        self.proc = subprocess.Popen(self._as_nobody([XFBBD, "-v", "-p", str(self.console_port)]),
                                     cwd=self.var, env=self._env(), stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("xfbbd ended at start: %s" % self.output())
            # It reports itself ready before its telnet port always listens.
            if "ready and running" in self.output() and port_listens(self.telnet_port):
                return self
            time.sleep(0.2)
        raise RuntimeError("xfbbd never got ready: %s" % self.output()[-2000:])

    def output(self):
        try:
            with open(self.logname, "rb") as f:
                return f.read().decode("latin-1")
        except (AttributeError, FileNotFoundError):
            return ""

    def stop(self, timeout=15):
        """SIGTERM to the daemon by its PID; SIGKILL when it does not end."""
        if self.proc is None:
            return None
        stop_process(self.proc, timeout)
        self.proc = None
        if self.log:
            self.log.close()
            self.log = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    # The console --------------------------------------------------------

    def console(self, lines, timeout=30):
        """Types lines at the sysop console (xfbbC) and returns what it
        showed. Lines typed before its first prompt are lost, so each waits
        for the prompt; the session always ends with B, which xfbbC needs
        to stop."""
        proc = subprocess.Popen([XFBBC, "-c", "-r", "-h", "127.0.0.1", "-p", str(self.console_port),
                                 "-i", SYSOP, "-w", SYSOP_PASSWORD], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(proc.stdout.fileno(), False)
        seen = bytearray()
        deadline = time.monotonic() + timeout

        def read_until(want):
            while want not in seen:
                if time.monotonic() > deadline or proc.poll() is not None:
                    break
                select.select([proc.stdout], [], [], 0.2)
                chunk = proc.stdout.read()
                if chunk:
                    seen.extend(chunk)

        try:
            read_until(b"for help) >")
            for line in list(lines) + ["B"]:
                mark = len(seen)
                proc.stdin.write((line + "\n").encode("latin-1"))
                proc.stdin.flush()
                # The answer to a line has come when the output rests.
                quiet = time.monotonic() + 0.4
                while time.monotonic() < quiet and time.monotonic() < deadline and proc.poll() is None:
                    if select.select([proc.stdout], [], [], 0.1)[0]:
                        chunk = proc.stdout.read()
                        if chunk:
                            seen.extend(chunk)
                            quiet = time.monotonic() + 0.4
                del mark
            proc.stdin.close()
            proc.wait(max(1, deadline - time.monotonic()))
        except (subprocess.TimeoutExpired, BrokenPipeError):
            pass
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        return seen.decode("latin-1")

    def add_users(self, users):
        """User records in one console session: (call, password, bbs) each;
        bbs for a partner mailbox. Every one may use telnet (M)."""
        lines = []
        for call, password, bbs in users:
            lines += ["EU %s" % call, "Y"] + (["B"] if bbs else []) + ["M", "W %s" % password, ""]
        return self.console(lines)

    def forward_now(self):
        return self.console(["FW %s" % self.partner])

    # The stored mail ----------------------------------------------------

    def message_files(self):
        """The text files of the stored messages, by number."""
        out = {}
        for path in glob.glob(os.path.join(self.var, "mail", "mail*", "m_*.mes")):
            name = os.path.basename(path)
            try:
                out[int(name[2:-4])] = path
            except ValueError:
                pass
        return out

    def read_message(self, number):
        with open(self.message_files()[number], "rb") as f:
            return f.read()

    def messages(self):
        """Every stored message as (number, raw text)."""
        return [(n, self.read_message(n)) for n in sorted(self.message_files())]

    # Users on its telnet port ----------------------------------------

    def login(self, call, password, timeout=15):
        """A telnet session of a user; returns the station at the prompt."""
        station = TelnetStation(self.telnet_port, timeout=timeout)
        station.expect("Callsign :")
        station.send(call)
        station.expect("Password :")
        station.send(password)
        station.expect("BBS (H for help) >")
        return station

    def write_mail(self, station, command, title, lines):
        """Enters one message (command such as "SP N0ABC @ N0TRN")."""
        station.send(command)
        station.expect("Enter the title")
        station.send(title)
        station.expect("/EX on a blank line)")
        for line in lines:
            station.send(line)
        station.send("/EX")
        got = station.expect("BBS (H for help) >", timeout=60)
        if "Size:" not in got:
            raise RuntimeError("LinFBB did not take the message: %r" % got[-500:])

    def pending_for_partner(self):
        """The numbers of the messages still to be forwarded to the partner."""
        numbers = sorted(self.message_files())
        if not numbers:
            return []
        shown = self.console(["$ %d" % n for n in numbers])
        pending = []
        for part in shown.split("Forward status of message #")[1:]:
            number, _, rest = part.partition(":")
            status = rest.split("BBS (H for help)")[0]
            if "Fwd:" in status and self.partner in status.split("Fwd:", 1)[1]:
                pending.append(int(number))
        return pending

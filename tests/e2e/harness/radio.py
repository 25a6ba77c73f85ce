"""Two Direwolf soundmodems wired audio to audio, for tests over real AX.25.

Each modem "transmits" its audio into a FIFO (the ALSA file plugin) and
"receives" raw samples on its standard input. An AudioCable thread per
direction copies one modem's transmit FIFO into the other's standard input
at the real sample rate and fills the gaps with silence, as a radio channel
would: without the silence the receiver's carrier detect stays on and it
never transmits. Both modems speak AGWPE on their own TCP ports.
"""
import array
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

RATE = 44100
BLOCK = 0.02      # seconds of audio per write


class AudioCable(threading.Thread):
    def __init__(self, fifo, sink, gain=0.25):
        super().__init__(daemon=True)
        self.fifo, self.sink, self.gain = fifo, sink, gain
        self.stopped = threading.Event()

    def run(self):
        fd = os.open(self.fifo, os.O_RDWR | os.O_NONBLOCK)  # never blocks, never sees EOF
        nbytes = int(RATE * BLOCK) * 2
        pending = bytearray()
        next_at = time.monotonic()
        try:
            while not self.stopped.is_set():
                try:
                    while True:
                        chunk = os.read(fd, 65536)
                        if not chunk:
                            break
                        pending += chunk
                except BlockingIOError:
                    pass
                block = bytes(pending[:nbytes])
                del pending[:nbytes]
                if block:
                    samples = array.array("h", block + bytes(nbytes - len(block)))
                    block = array.array("h", (int(s * self.gain) for s in samples)).tobytes()
                else:
                    block = bytes(nbytes)
                try:
                    self.sink.write(block)
                    self.sink.flush()
                except (BrokenPipeError, ValueError, OSError):
                    return
                next_at += BLOCK
                delay = next_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                elif delay < -1:
                    next_at = time.monotonic()
        finally:
            os.close(fd)


class Soundmodem:
    def __init__(self, workdir, name, call, agw_port, extra_conf="", kiss_port=0, modem=1200):
        self.fifo = os.path.join(workdir, name + ".tx")
        os.mkfifo(self.fifo)
        self.conf = os.path.join(workdir, name + ".conf")
        with open(self.conf, "w") as f:
            f.write("ADEVICE stdin file:%s\nARATE %d\nACHANNELS 1\nCHANNEL 0\nMYCALL %s\n"
                    "MODEM %d\nAGWPORT %d\nKISSPORT %d\n%s\n" % (self.fifo, RATE, call, modem, agw_port, kiss_port,
                                                                      extra_conf))
        self.log = open(os.path.join(workdir, name + ".log"), "wb")
        self.agw_port = agw_port
        self.proc = subprocess.Popen(["direwolf", "-c", self.conf, "-t", "0"], stdin=subprocess.PIPE,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


class RadioPair:
    """Modem A (the test's station) and modem B (the mailbox's), wired together.
    kiss_a, kiss_b: a KISS TCP port of that modem besides its AGWPE port;
    modem: the bit rate of both (1200 AFSK, 9600 G3RUH)."""

    def __init__(self, port_a, port_b, call_a="N0USR", call_b="N0BBS",
                 extra_conf="TXDELAY 10\nFRACK 2\nRETRY 3", kiss_a=0, kiss_b=0, modem=1200):
        # Direwolf cuts audio device names at 29 characters: keep the path short.
        self.dir = tempfile.mkdtemp(prefix="rs", dir="/tmp")
        self.a = Soundmodem(self.dir, "a", call_a, port_a, extra_conf, kiss_a, modem)
        self.b = Soundmodem(self.dir, "b", call_b, port_b, extra_conf, kiss_b, modem)
        self.cables = [AudioCable(self.b.fifo, self.a.proc.stdin), AudioCable(self.a.fifo, self.b.proc.stdin)]
        for c in self.cables:
            c.start()
        try:
            self._wait_ready(port_a, port_b)
        except Exception:
            self.stop()
            raise

    def _wait_ready(self, port_a, port_b):
        for port in (port_a, port_b):
            deadline = time.monotonic() + 40
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise RuntimeError("soundmodem on %d did not come up" % port)
                    time.sleep(0.1)

    def stop(self):
        for c in self.cables:
            c.stopped.set()
        self.a.stop()
        self.b.stop()
        if os.environ.get("RADIO_KEEP"):   # keep the modems' logs for a look after a failure
            print("soundmodem logs in", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class AgwClient:
    """The test station: a minimal AGWPE client."""

    HEADER = struct.Struct("<B3xcxBx10s10sI4x")

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=5)
        self.buf = b""
        self.frames = []

    def send_frame(self, kind, call_from="", call_to="", data=b"", pid=0xF0, port=0):
        head = self.HEADER.pack(port, kind.encode(), pid, call_from.encode().ljust(10, b"\0"),
                                call_to.encode().ljust(10, b"\0"), len(data))
        self.sock.sendall(head + data)

    def _read_frames(self, timeout):
        self.sock.settimeout(timeout)
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            raise EOFError("AGWPE server closed the connection")
        self.buf += chunk
        while len(self.buf) >= 36:
            port, kind, pid, cfrom, cto, length = self.HEADER.unpack(self.buf[:36])
            if len(self.buf) < 36 + length:
                break
            data = self.buf[36:36 + length]
            self.buf = self.buf[36 + length:]
            self.frames.append((kind.decode(), cfrom.split(b"\0")[0].decode(), cto.split(b"\0")[0].decode(), data))

    def wait_frame(self, kind, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, f in enumerate(self.frames):
                if f[0] == kind:
                    return self.frames.pop(i)
            if time.monotonic() > deadline:
                raise TimeoutError("no %r frame; have %r" % (kind, [f[0] for f in self.frames]))
            self._read_frames(max(0.05, deadline - time.monotonic()))

    def received_text(self, until, timeout=60):
        """Collects connected-mode data ('D' frames) until `until` appears."""
        deadline = time.monotonic() + timeout
        text = b""
        want = until.encode("latin-1")
        while want not in text:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("did not see %r; got %r" % (want, text[-300:]))
            self._read_frames(min(1.0, remaining))
            keep = []
            for f in self.frames:
                if f[0] == "D":
                    text += f[3]
                else:
                    keep.append(f)
            self.frames = keep
        return text.decode("latin-1")

    def close(self):
        self.sock.close()


class KissProxy(threading.Thread):
    """A lossy radio channel in front of a KISS port: the mailbox connects to
    listen_port, the proxy connects on to the soundmodem's KISS port and
    relays both ways frame by frame, dropping every drop_every-th data frame
    of each direction. Parameter commands always pass."""

    FEND = 0xC0

    def __init__(self, listen_port, kiss_port, drop_every=5):
        super().__init__(daemon=True)
        self.kiss_port, self.drop_every = kiss_port, drop_every
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", listen_port))
        self.server.listen(1)
        self.count = {}
        self.dropped = 0
        self.lock = threading.Lock()
        self.stopped = threading.Event()

    def _keep(self, frame, direction):
        if len(frame) < 2 or frame[1] & 0x0F != 0:
            return True
        with self.lock:
            n = self.count[direction] = self.count.get(direction, 0) + 1
            if n % self.drop_every == 0:
                self.dropped += 1
                return False
        return True

    def _pump(self, src, dst):
        buf = b""
        try:
            while not self.stopped.is_set():
                chunk = src.recv(4096)
                if not chunk:
                    break
                buf += chunk
                while True:
                    start = buf.find(bytes([self.FEND]))
                    if start < 0:
                        buf = b""
                        break
                    end = buf.find(bytes([self.FEND]), start + 1)
                    if end < 0:
                        buf = buf[start:]
                        break
                    frame, buf = buf[start:end + 1], buf[end:]
                    if len(frame) > 2 and self._keep(frame, id(src)):
                        dst.sendall(frame)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def run(self):
        while not self.stopped.is_set():
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            modem = socket.create_connection(("127.0.0.1", self.kiss_port))
            threading.Thread(target=self._pump, args=(client, modem), daemon=True).start()
            threading.Thread(target=self._pump, args=(modem, client), daemon=True).start()

    def stop(self):
        self.stopped.set()
        self.server.close()


class FrameTap(threading.Thread):
    """A listener on a modem's KISS port: every frame the modem decodes off
    the air, with the time it was handed over (the end of its reception).
    A tap on each modem gives the whole channel, both directions."""

    def __init__(self, kiss_port, heard_by):
        super().__init__(daemon=True)
        self.heard_by = heard_by
        self.frames = []          # (monotonic time, heard_by, frame bytes)
        self.sock = socket.create_connection(("127.0.0.1", kiss_port), timeout=5)
        self.sock.settimeout(0.5)
        self.stopped = threading.Event()

    def run(self):
        buf = bytearray()
        while not self.stopped.is_set():
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            buf += chunk
            while True:
                start = buf.find(b"\xc0")
                end = buf.find(b"\xc0", start + 1) if start >= 0 else -1
                if end < 0:
                    break
                raw, buf = bytes(buf[start + 1:end]), buf[end:]
                if len(raw) > 1 and raw[0] & 0x0F == 0:
                    data = raw[1:].replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
                    self.frames.append((now, self.heard_by, data))

    def stop(self):
        self.stopped.set()
        self.sock.close()


def xid_text(info):
    """ XID parameters: ' n1=BYTES k=WINDOW srej' as far as given."""
    out, i = "", 4
    while i + 2 <= len(info):
        pi, pl = info[i], info[i + 1]
        v = int.from_bytes(info[i + 2:i + 2 + pl], "big")
        if pi == 3 and pl >= 1:   # bit n in byte n/8 as sent: 1 REJ, 2 SREJ
            out += " rej/srej=%d%d" % ((info[i + 2] >> 1) & 1, (info[i + 2] >> 2) & 1)
        elif pi == 6:
            out += " n1=%d" % (v // 8)
        elif pi == 8:
            out += " k=%d" % v
        i += 2 + pl
    return out


def describe_frame(data, mod128):
    """'SRC>DST KIND ...' for a timeline: the control field of a connection."""
    def call(b):
        c = "".join(chr(x >> 1) for x in b[:6]).strip()
        ssid = (b[6] >> 1) & 0x0F
        return c + ("-%d" % ssid if ssid else "")
    n = 0
    while n * 7 + 7 <= len(data) and not data[n * 7 + 6] & 1:
        n += 1
    pos = (n + 1) * 7
    if pos >= len(data):
        return "?"
    who = "%s>%s" % (call(data[7:14]), call(data[0:7]))
    c = data[pos]
    u = {0x2F: "SABM", 0x6F: "SABME", 0x43: "DISC", 0x0F: "DM", 0x63: "UA", 0x87: "FRMR", 0x03: "UI",
         0xAF: "XID", 0xE3: "TEST"}
    if c & 3 == 3:
        kind = u.get(c & ~0x10, "U%02x" % c)
        extra = xid_text(data[pos + 1:]) if kind == "XID" else ""
        return "%s %s%s%s" % (who, kind, " P/F" if c & 0x10 else "", extra)
    if mod128 and pos + 1 < len(data):
        nr, pf, ns = data[pos + 1] >> 1, data[pos + 1] & 1, c >> 1
    else:
        nr, pf, ns = c >> 5, (c >> 4) & 1, (c >> 1) & 7
    if c & 1 == 0:
        return "%s I ns=%d nr=%d%s %dB" % (who, ns, nr, " P" if pf else "", len(data) - pos - (3 if mod128 else 2))
    kind = ["RR", "RNR", "REJ", "SREJ"][(c >> 2) & 3]
    return "%s %s nr=%d%s" % (who, kind, nr, " P/F" if pf else "")


def timeline(taps, bitrate, since=0.0):
    """The frames of all taps in order of arrival, one line each: seconds
    since `since`, gap since the previous frame ended on the air, air time
    of the frame (bits with ~5% stuffing, flags), who heard it, and what it was."""
    frames = sorted((f for t in taps for f in t.frames), key=lambda f: f[0])
    lines, mod128, prev = [], False, None
    for at, heard_by, data in frames:
        desc = describe_frame(data, mod128)
        if " SABME" in desc:
            mod128 = True
        elif " SABM" in desc:
            mod128 = False
        if at < since:
            continue
        air = (len(data) + 4) * 8 * 1.05 / bitrate
        gap = "" if prev is None else "%+6.3f" % (at - air - prev)
        lines.append("%8.3f %6s %5.3f %s %s" % (at - since, gap, air, heard_by, desc))
        prev = at
    return lines

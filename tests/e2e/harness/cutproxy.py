"""A TCP relay between a forward's caller and the called mailbox that can
cut the connection in the middle of a transfer, as a radio link breaks.

Armed with cut_after(n, direction), it counts the bytes flowing in that
direction ("up": caller to called, "down": back) once it has seen the
triggers there one after the other (by default the "F> " of a proposal
block, then the SOH of the first compressed block), passes n more of them
and then closes both sides. Unarmed it relays everything.
"""
import socket
import threading


class CutProxy:
    def __init__(self, target_port, listen_port, host="127.0.0.1"):
        self.target = (host, target_port)
        self.listen = socket.socket()
        self.listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listen.bind((host, listen_port))
        self.listen.listen(4)
        self.port = listen_port
        self.lock = threading.Lock()
        self.armed = None       # (direction, bytes to pass after the trigger, trigger)
        self.cuts = 0
        self.connections = 0
        self.closed = False
        self.transcript = []    # (connection, direction, bytes) as relayed
        threading.Thread(target=self._accept, daemon=True).start()

    def cut_after(self, n, direction="up", triggers=(b"F> ", b"\x01")):
        with self.lock:
            self.armed = (direction, n, list(triggers))

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listen.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target, timeout=10)
            except OSError:
                client.close()
                continue
            server.settimeout(None)
            with self.lock:
                self.connections += 1
                plan = self.armed
            state = {"plan": plan, "seen": b"", "next": 0, "passed": 0, "done": False, "n": self.connections}
            for src, dst, direction in ((client, server, "up"), (server, client, "down")):
                threading.Thread(target=self._pipe, args=(src, dst, direction, state, client, server),
                                 daemon=True).start()

    def _pipe(self, src, dst, direction, state, client, server):
        try:
            while True:
                data = src.recv(4096)
                if not data:
                    break
                plan = state["plan"]
                if plan and plan[0] == direction and not state["done"]:
                    data = self._count(data, plan, state)
                    if state["done"]:
                        if data:
                            self.transcript.append((state["n"], direction, data))
                            dst.sendall(data)
                        with self.lock:
                            self.cuts += 1
                            self.armed = None
                        break
                self.transcript.append((state["n"], direction, data))
                dst.sendall(data)
        except OSError:
            pass
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _count(self, data, plan, state):
        """The part of data that may still pass; marks the cut."""
        _, n, triggers = plan
        head = b""
        while state.get("next", 0) < len(triggers):
            trigger = triggers[state.get("next", 0)]
            seen = state["seen"] + data
            at = seen.find(trigger)
            if at < 0:
                state["seen"] = seen[-len(trigger):]
                return head + data
            # data from just after (or, for the last, at) the trigger on
            end = at + (0 if state.get("next", 0) == len(triggers) - 1 else len(trigger))
            start = max(end - len(state["seen"]), 0)
            head, data = head + data[:start], data[start:]
            state["seen"] = b""
            state["next"] = state.get("next", 0) + 1
        room = n - state["passed"]
        if len(data) >= room:
            state["done"] = True
            return head + data[:room]
        state["passed"] += len(data)
        return head + data

    def lines(self, connection, direction):
        """The text lines relayed in one direction of one connection (the
        binary blocks between them included as they came)."""
        data = b"".join(d for n, dr, d in self.transcript if n == connection and dr == direction)
        return data.replace(b"\r\n", b"\r").split(b"\r")

    def relayed(self, connection, direction):
        """Every byte relayed in one direction of one connection."""
        return b"".join(d for n, dr, d in self.transcript if n == connection and dr == direction)

    def b1_streams(self, connection, direction="up"):
        """The compressed messages sent in one direction of one connection,
        each a dict: title, offset (the header's number), blocks (the data
        of each block), end (the end checksum, None when cut off)."""
        data = self.relayed(connection, direction)
        out = []
        at = data.find(b"F> ")
        while at >= 0:
            at = data.find(b"\r", at)
            if at < 0:
                break
            at += 1
            while data[at:at + 1] in (b"\n", b"\0"):
                at += 1
            while data[at:at + 1] == b"\x01":
                message, at = _b1_message(data, at)
                out.append(message)
            at = data.find(b"F> ", at)
        return out

    def close(self):
        self.closed = True
        self.listen.close()


def _b1_message(data, at):
    """One message from the SOH at data[at]: (dict, position after it). The
    telnet connection doubles 0xFF, so each doubled pair is one byte."""
    pos = [at + 1]

    def byte():
        if pos[0] >= len(data):
            return None
        b = data[pos[0]]
        pos[0] += 2 if b == 0xFF and data[pos[0] + 1:pos[0] + 2] == b"\xff" else 1
        return b

    def take(n):
        got = bytearray()
        while len(got) < n:
            b = byte()
            if b is None:
                break
            got.append(b)
        return bytes(got)

    head = take(byte() or 0)
    title, _, rest = head.partition(b"\0")
    message = {"title": title, "offset": int(rest.split(b"\0")[0] or 0), "blocks": [], "end": None}
    while True:
        kind = byte()
        if kind == 2:
            length = byte()
            message["blocks"].append(take(length or 256))
        elif kind == 4:
            message["end"] = byte()
            return message, pos[0]
        else:
            return message, len(data)

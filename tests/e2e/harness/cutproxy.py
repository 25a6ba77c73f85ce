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

    def close(self):
        self.closed = True
        self.listen.close()

"""The device's side of the KestrabarVR protocol on one virtual controller.

Listens on an RFCOMM channel of its controller's address, accepts the host's
link and records every byte it receives, parsed into events:
  ("cmd", kind, power)   haptic packet 2A B0 kind power
  ("ping",)              keep-alive byte 4C
  ("version",)           version request 2A B0 94 (answered BD version LF)
  ("leave-update",)      leave-update-mode request 2A B0 76
  ("update", bytes)      100-byte update request (first byte 55; answered)
  ("raw", byte)          any other byte
  ("link", peer) / ("unlink", errno or 0)
It sends a battery byte every battery period while linked, a trigger line
on request, and can go out of range (controller powered off) and back.

One model of the device, two transports: RFCOMM on a virtual controller
(the real-stack suite) or loopback TCP (`Emulator.over_tcp`, the Windows
product's suite under Wine). Fault controls: `close_link` (the device ends
the link: FIN on TCP), `reset_link` (RST), `answering` and `battery_on`
(silence), `answer_delay` (seconds before each answer).
"""

import errno
import socket
import struct
import threading
import time

UPDATE_MAGIC = 0x55
UPDATE_LENGTH = 100


class RfcommTransport:
    """The device's RFCOMM channel on its virtual controller."""

    def __init__(self, stack, adapter, channel):
        self.stack = stack
        self.adapter = adapter
        self.address = stack.address(adapter)
        self.channel = channel

    def open_listener(self):
        s = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.address, self.channel))
        return s

    def power(self, on):
        self.stack.power(self.adapter, on)


class TcpTransport:
    """A loopback TCP port: the same port again after the device was away."""

    def __init__(self, port=0):
        self.address = "127.0.0.1"
        self.port = port

    def open_listener(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.address, self.port))
        self.port = s.getsockname()[1]
        return s

    def power(self, on):
        pass


class Emulator:
    def __init__(self, stack, adapter, channel, version="1.2.0", battery=87, battery_period=5.0,
                 battery_first=None, transport=None):
        self.transport = transport or RfcommTransport(stack, adapter, channel)
        self.stack = stack
        self.adapter = adapter
        self.address = self.transport.address
        self.channel = channel
        self.version = version
        self.battery = battery
        self.battery_period = battery_period
        # Seconds from a new link to its first battery byte (one period
        # unless told otherwise; 0 sends it as soon as the link is up).
        self.battery_first = battery_period if battery_first is None else battery_first
        self._next_battery = None
        self.battery_on = True
        self.answering = True
        self.answer_delay = 0.0
        self.update_answer = "update accepted"
        self.events = []  # (monotonic time, event tuple)
        self.cond = threading.Condition()
        self.conn = None
        self.listener = None
        self.reachable_at = None
        self.running = True
        self._send_lock = threading.Lock()
        self._state = ("idle",)
        threading.Thread(target=self._battery_loop, daemon=True).start()

    @classmethod
    def over_tcp(cls, port=0, **kwargs):
        """A device on a loopback TCP port (0: any free one, see `port`)."""
        device = cls(None, None, None, transport=TcpTransport(port), **kwargs)
        device.listen()
        return device

    @property
    def port(self):
        return self.transport.port

    # --- reachability -------------------------------------------------
    def listen(self):
        s = self.transport.open_listener()
        s.listen(1)
        self.listener = s
        self.reachable_at = time.monotonic()
        threading.Thread(target=self._accept_loop, args=(s,), daemon=True).start()

    def out_of_range(self):
        """Powers the controller off: the link drops as if the device left."""
        self.transport.power(False)
        self._close_listener()
        if isinstance(self.transport, TcpTransport):
            self.reset_link()

    def back_in_range(self):
        self.transport.power(True)
        self.listen()

    def close_link(self):
        """Closes the device's end of the link (the device switched off)."""
        conn = self.conn
        if conn is not None:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def reset_link(self):
        """Aborts the link: the host's next receive or send meets a reset."""
        conn = self.conn
        if conn is not None:
            # Lingering for 0 s makes the close a reset. A receive that the
            # reader has under way holds the socket open: a read shutdown,
            # which sends nothing, ends that receive first.
            try:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.shutdown(socket.SHUT_RD)
            except OSError:
                pass
            conn.close()

    def stop_listening(self):
        """Refuses new links (the Serial Port service is not up yet)."""
        self._close_listener()

    def stop(self):
        self.running = False
        self._close_listener()
        self.close_link()

    def _close_listener(self):
        s, self.listener = self.listener, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    # --- link -----------------------------------------------------------
    def _accept_loop(self, listener):
        while self.running:
            try:
                conn, peer = listener.accept()
            except OSError:
                return
            old, self.conn = self.conn, conn
            if old is not None:
                old.close()
            self._state = ("idle",)
            self._next_battery = time.monotonic() + self.battery_first
            self._record(("link", peer[0]))
            threading.Thread(target=self._read_loop, args=(conn,), daemon=True).start()

    def _read_loop(self, conn):
        code = 0
        while True:
            try:
                data = conn.recv(512)
            except OSError as e:
                code = e.errno or errno.EIO
                break
            if not data:
                break
            now = time.monotonic()
            for b in data:
                self._feed(b, now)
        if self.conn is conn:
            self.conn = None
        self._record(("unlink", code))

    def answer(self, data):
        """Answers a request, after `answer_delay`, unless told to keep silent."""
        if not self.answering:
            return
        if self.answer_delay > 0:
            threading.Timer(self.answer_delay, self.send, args=(data,)).start()
        else:
            self.send(data)

    def send(self, data):
        conn = self.conn
        if conn is None:
            return False
        with self._send_lock:
            try:
                conn.sendall(data)
                return True
            except OSError:
                return False

    def _battery_loop(self):
        while self.running:
            time.sleep(0.01)
            due = self._next_battery
            if due is None or time.monotonic() < due or self.conn is None:
                continue
            self._next_battery = due + self.battery_period
            if self.battery_on and self.send(bytes([self.battery])):
                self._record(("battery-sent", self.battery))

    def send_trigger(self, line):
        return self.send(line.encode("latin-1") + b"\n")

    # --- protocol ---------------------------------------------------------
    def _feed(self, b, now):
        state = self._state
        if state[0] == "idle":
            if b == 0x2A:
                self._state = ("prefix",)
            elif b == 0x4C:
                self._record(("ping",), now)
            elif b == UPDATE_MAGIC:
                self._state = ("update", bytearray([b]))
            else:
                self._record(("raw", b), now)
        elif state[0] == "prefix":
            if b == 0xB0:
                self._state = ("kind",)
            else:
                self._record(("raw", 0x2A), now)
                self._state = ("idle",)
                self._feed(b, now)
        elif state[0] == "kind":
            if b in (0, 1):
                self._state = ("power", b)
            else:
                self._state = ("idle",)
                if b == 0x94:
                    self._record(("version",), now)
                    self.answer(b"\xbd" + self.version.encode() + b"\n")
                elif b == 0x76:
                    self._record(("leave-update",), now)
                else:
                    self._record(("raw", b), now)
        elif state[0] == "power":
            self._state = ("idle",)
            self._record(("cmd", state[1], b), now)
        elif state[0] == "update":
            state[1].append(b)
            if len(state[1]) == UPDATE_LENGTH:
                self._state = ("idle",)
                self._record(("update", bytes(state[1])), now)
                self.answer(b"\xbd" + self.update_answer.encode() + b"\n")

    def _record(self, event, now=None):
        with self.cond:
            self.events.append((now if now is not None else time.monotonic(), event))
            self.cond.notify_all()

    # --- for the tests -------------------------------------------------------
    def mark(self):
        """Index of the next event: events after a mark belong to one step."""
        with self.cond:
            return len(self.events)

    def since(self, mark, kind=None):
        with self.cond:
            return [(t, e) for t, e in self.events[mark:] if kind is None or e[0] == kind]

    def wait_for(self, mark, predicate, timeout):
        """Waits until predicate(events since mark) is true; returns those events."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                events = self.events[mark:]
                if predicate(events):
                    return events
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def commands(events):
    return [(t, e[1], e[2]) for t, e in events if e[0] == "cmd"]


def has_cmd(kind, power):
    return lambda events: any(e[0] == "cmd" and e[1] == kind and e[2] == power for _, e in events)

"""The Windows product DLL in a game under Wine, in a prefix of its own, with
the Bluetooth double planted in the prefix's system folder.

`Prefix` makes the prefix from the template (hard links: the template is
never written; Wine replaces the files it changes) and plants the double;
`WineHost` runs tests/wine/bt_host.cpp in it and talks to it one request per
line; its answers are the "@reply" lines of its output, every other line is
the library's log."""

import json
import os
import queue
import shutil
import subprocess
import threading
import time

STATE = {0: "UNINITIALISED", 1: "SEARCHING", 2: "LINKED", 3: "COMPANION", 4: "NO_RADIO",
         5: "NO_SERVICE", 6: "PAUSED"}
EVENT = {1: "REGISTERED", 2: "LINKED", 3: "UNLINKED", 4: "BATTERY", 5: "STATE",
         6: "COMPANION_TOOK_OVER", 7: "COMPANION_GAVE_BACK", 8: "TRIGGER", 9: "LOST"}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    def __init__(self, wine, template, folder, double):
        self.wine = wine
        self.server = os.path.join(os.path.dirname(wine), "wineserver")
        self.path = os.path.abspath(os.path.join(folder, "prefix"))
        shutil.rmtree(self.path, ignore_errors=True)
        subprocess.run(["cp", "-al", template, self.path], check=True)
        system32 = os.path.join(self.path, "drive_c", "windows", "system32", "bthprops.cpl")
        os.unlink(system32)  # a link into the template: replaced, never written
        shutil.copyfile(double, system32)

    def env(self, extra):
        env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", DISPLAY="",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;bthprops.cpl=n")
        env.update(extra)
        return env

    def close(self):
        """Ends the prefix's server and waits for it."""
        env = self.env({})
        subprocess.run([self.server, "-k"], env=env, capture_output=True)
        subprocess.run([self.server, "-w"], env=env, capture_output=True, timeout=30)


def make_template(wine, path):
    """A fresh prefix, its server ended once the set-up is done."""
    server = os.path.join(os.path.dirname(wine), "wineserver")
    if os.path.exists(os.path.join(path, "system.reg")):
        return
    path = os.path.abspath(path)
    partial = path + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=partial, WINEDEBUG="-all", DISPLAY="",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    subprocess.run([wine, "wineboot", "--init"], env=env, capture_output=True)
    subprocess.run([server, "-w"], env=env, capture_output=True)
    if not os.path.exists(os.path.join(partial, "system.reg")):
        raise RuntimeError("wineboot made no prefix in %s" % partial)
    os.rename(partial, path)


class WineHost:
    def __init__(self, prefix, host_exe, dll, folder, env):
        self.log_path = os.path.join(folder, "library.log")
        self.log = open(self.log_path, "w")
        self.lines = []  # (monotonic time, log line)
        self.cond = threading.Condition()
        self.replies = queue.Queue()
        self.proc = subprocess.Popen(
            [prefix.wine, windows_path(host_exe), windows_path(dll)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=prefix.env(env), cwd=folder)
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("@reply "):
                self.replies.put(json.loads(line[7:]))
                continue
            self.log.write(line + "\n")
            self.log.flush()
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()
        self.replies.put(None)

    def call(self, request, timeout=30.0):
        """Sends one request; returns its reply ({"result": ..., "us": ...})."""
        self.proc.stdin.write((request + "\n").encode())
        self.proc.stdin.flush()
        reply = self.replies.get(timeout=timeout)
        if reply is None:
            raise RuntimeError("the host ended during %r" % request)
        if "error" in reply:
            raise RuntimeError("unknown request %r" % request)
        return reply

    def result(self, request, timeout=30.0):
        return self.call(request, timeout)["result"]

    def text(self):
        with self.cond:
            return "\n".join(line for _, line in self.lines)

    def wait_log(self, needle, timeout, start=0):
        """The time of the first log line from `start` on that holds `needle`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for t, line in self.lines[start:]:
                    if needle in line:
                        return t
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def poll(self):
        new = self.result("PollEvents")
        self.events.extend(new)
        return new

    def device_events(self, name, start=0):
        return [EVENT.get(e["type"]) for e in self.events[start:] if e["device"] == name]

    def wait_event(self, name, kind, timeout, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.poll()
            if kind in self.device_events(name, start):
                return True
            time.sleep(0.1)
        return False

    def wait_state(self, states, timeout):
        deadline = time.monotonic() + timeout
        while True:
            status = self.result("GetStatus")
            if STATE.get(status["state"]) in states or time.monotonic() > deadline:
                return status
            time.sleep(0.1)

    def finish(self, request="quit", timeout=30.0):
        """Ends the program with `request`; its exit code (None: killed)."""
        if self.proc.stdin.closed:
            return self.proc.wait()
        try:
            self.proc.stdin.write((request + "\n").encode())
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.log.close()
        return code

#!/usr/bin/env python3
"""kestrabar companion with games in other processes: each game is a host
of the simulator build (kvr_game_host) with devices of its own; the
companion runs --simulate 2. What the companion's devices receive is read
from its output ("companion : KestrabarVR 0001 received 2A B0 00 C8")."""
import http.client
import json
import os
import queue
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ["KESTRABAR_TOOL"]
GAME = os.environ["KESTRABAR_GAME"]
LIMIT = 30.0  # seconds of real time any one wait may take

# What one device receives for the game's commands below, on Bluetooth and
# through the companion alike: the kick and its end, an untimed rumble and
# its stop, a timed rumble and the stop its timer sends.
COMMANDS = ["kick 200 1", "rumble 150 0 0", "rumble 0 0 0", "rumble 120 0.5 0"]
EXPECTED = ["2A B0 00 C8", "2A B0 00 00", "2A B0 01 96", "2A B0 01 00", "2A B0 01 78",
            "2A B0 01 00"]
DEVICES = ["KestrabarVR 0001", "KestrabarVR 0002"]
STATE_LINKED, STATE_COMPANION = 2, 3


def pipe_name():
    return "kvr-companion-test-%d-%d" % (os.getpid(), time.monotonic_ns() % 1000000)


def wait_until(condition, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.01)
    return condition()


class Companion:
    """kestrabar --simulate 2 companion, its output collected line by line."""

    def __init__(self, pipe, cwd, *options):
        self.lines = []
        self.lock = threading.Lock()
        # Standard error holds what a sanitizer build reports.
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(
            [TOOL, "--simulate", "2", "--pipe", pipe, "companion", *options], cwd=cwd,
            stdout=subprocess.PIPE, stderr=self.errors, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        url = self.wait_for(r"companion : page (\S+)")
        self.url = url.group(1) if url else None
        # Both devices linked and their levels read.
        for device in DEVICES:
            assert self.wait_for(device + r" battery \d+ %"), self.text()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def mark(self):
        with self.lock:
            return len(self.lines)

    def wait_for(self, pattern, since=0):
        def found():
            with self.lock:
                for line in self.lines[since:]:
                    match = re.search(pattern, line)
                    if match:
                        return match
            return None
        return wait_until(found)

    def received(self, device, since):
        with self.lock:
            lines = self.lines[since:]
        prefix = "companion : %s received " % device
        return [line[len(prefix):] for line in lines if line.startswith(prefix)]

    def state(self):
        return self.request("GET", "/api/state")[1]

    def request(self, method, path, body=None, headers=None, host=None):
        """One request with the token's cookie; returns (status, JSON)."""
        address = self.url.split("/")[2]
        connection = http.client.HTTPConnection(address, timeout=10)
        token = self.url.split("token=")[1]
        sent = {"Host": host or address, "Cookie": "kestrabar_token=" + token}
        if body is not None:
            sent["Content-Type"] = "application/json"
        sent.update(headers or {})
        connection.request(method, path, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        try:
            return response.status, json.loads(data)
        except ValueError:
            return response.status, data

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=LIMIT)

    def sanitizer_reports(self):
        self.errors.seek(0)
        text = self.errors.read()
        return text if "Sanitizer" in text else ""


class Game:
    """A host program on the simulator build in its own process."""

    def __init__(self, pipe):
        self.proc = subprocess.Popen([GAME, pipe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def drain(self, device):
        """Takes every write queued on one of its devices."""
        while self.ask("take %d 300" % device) != "none":
            pass

    def quit(self):
        if self.proc.poll() is None:
            self.ask("quit")
        return self.proc.wait(timeout=LIMIT)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.pipe = pipe_name()
        self.cleanups = []
        self.companions = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # the test's own result stands
                pass
        self.dir.cleanup()
        for companion in self.companions:
            self.assertEqual(companion.sanitizer_reports(), "")

    def companion(self, *options):
        companion = Companion(self.pipe, self.dir.name, *options)
        self.cleanups.append(companion.stop)
        self.companions.append(companion)
        return companion

    def game(self):
        game = Game(self.pipe)
        self.cleanups.append(game.quit)
        return game

    def handed_over(self, game):
        self.assertEqual(game.ask("wait-state %d 20000" % STATE_COMPANION),
                         "state %d" % STATE_COMPANION)


class HandOver(Fixture):
    def test_commands_battery_quit_and_relink(self):
        companion = self.companion()
        game = self.game()
        self.handed_over(game)
        self.assertTrue(companion.wait_for(r"game 1 connected \(process %d\)" % game.proc.pid))

        # The game's battery level is the companion's (87 or 64, whichever
        # device the companion's library read first), not that of the game's
        # own devices (50).
        self.assertIn(companion.state()["battery"], (87, 64))
        self.assertTrue(wait_until(
            lambda: game.ask("battery") == "battery %d" % companion.state()["battery"]))

        mark = companion.mark()
        for command in COMMANDS:
            self.assertEqual(game.ask(command), "done")
        for device in DEVICES:
            self.assertTrue(wait_until(lambda: len(companion.received(device, mark)) >= 6),
                            companion.text())
            self.assertEqual(companion.received(device, mark)[:6], EXPECTED, device)

        # Quitting: every device gets the stop, then the pipe closes.
        quitting = companion.mark()
        self.assertEqual(companion.stop(), 128 + signal.SIGTERM)
        tail = companion.lines[quitting:]
        self.assertIn("companion : stopped", tail)
        for device in DEVICES:
            self.assertEqual(companion.received(device, quitting)[-1:], ["2A B0 01 00"])

        # The game takes its devices back on Bluetooth, and there they get
        # the very bytes the companion's devices got.
        for device in (0, 1):
            self.assertEqual(game.ask("wait-linked %d 20000" % device), "linked")
        self.assertEqual(game.ask("wait-state %d 20000" % STATE_LINKED), "state %d" % STATE_LINKED)
        for device in (0, 1):
            game.drain(device)
        for command in COMMANDS:
            game.ask(command)
        for device in (0, 1):
            got = [game.ask("take %d 5000" % device) for _ in EXPECTED]
            self.assertEqual(got, EXPECTED, "device %d on Bluetooth" % device)


class Games(Fixture):
    def test_one_after_the_other_and_two_at_once(self):
        companion = self.companion()
        first = self.game()
        self.handed_over(first)
        self.assertEqual(first.quit(), 0)
        self.assertTrue(companion.wait_for(r"game 1 left"))

        # Each game gets its own connection: two at once both hand over and
        # both reach the devices.
        second, third = self.game(), self.game()
        self.handed_over(second)
        self.handed_over(third)
        mark = companion.mark()
        second.ask("kick 100 0")
        third.ask("kick 50 0")
        for device in DEVICES:
            self.assertTrue(wait_until(
                lambda: {"2A B0 00 64", "2A B0 00 32"} <= set(companion.received(device, mark))),
                companion.text())
        games = companion.state()["games"]
        self.assertEqual([g["connected"] for g in games], [False, True, True])


class PipeInput(Fixture):
    def socket_path(self):
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        folder = runtime if runtime and runtime.startswith("/") else os.path.join(
            os.environ.get("TMPDIR", "/tmp"), "kestrabar-%d" % os.geteuid())
        return os.path.join(folder, self.pipe)

    def test_malformed_messages_are_logged_and_ignored(self):
        companion = self.companion()
        pipe = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        pipe.connect(self.socket_path())
        self.addCleanup(pipe.close)
        mark = companion.mark()
        bad = [b"garbage", b"978|0|200|\x02",  # no NUL
               b"978|9|100|\x01\x00",  # a kind that is neither kick nor rumble
               b"978|0|999|\x01\x00",  # a power above 255
               b"978|1|100|\x01|12a4\x00", b"978|12345678\x00", b"\x00" * 3, b"x" * 4000]
        for message in bad:
            pipe.send(message)
        # Still served: a handshake gets the reply the library accepts, and a
        # command after all that reaches the devices.
        pipe.send(b"978|000000005\x00")
        pipe.settimeout(LIMIT)
        reply = pipe.recv(512)
        self.assertRegex(reply, rb"^284\|22\|\d+\x00$")
        pipe.send(b"978|0|077|\x01\x00")
        for device in DEVICES:
            self.assertTrue(wait_until(lambda: "2A B0 00 4D" in companion.received(device, mark)))
        text = "\n".join(companion.lines[mark:])
        self.assertEqual(text.count("malformed message"), 5, text)
        self.assertEqual(text.count("refused"), 2, text)
        self.assertIn("longer than 1024 bytes ignored", text)
        for device in DEVICES:
            self.assertNotIn("2A B0 00 C8", companion.received(device, mark))
            self.assertNotIn("2A B0 01 64", companion.received(device, mark))


class PageRefusals(Fixture):
    def test_refused_requests_change_nothing(self):
        companion = self.companion("--channels-file", "Channels.txt")
        address = companion.url.split("/")[2]
        token = companion.url.split("token=")[1]
        before = companion.state()["ListChannels"]
        mark = companion.mark()
        body = json.dumps({"action": "kick", "channel": 0})
        assign = json.dumps({"device": DEVICES[0], "channel": "vest"})
        wrong = "0" * len(token) if token != "0" * len(token) else "1" * len(token)
        cases = [
            ("no token", {"Cookie": ""}, None),
            ("a wrong token", {"Cookie": "kestrabar_token=" + wrong}, None),
            ("a wrong token", {"Cookie": ""}, "?token=" + wrong),
            ("a short token", {"Cookie": "kestrabar_token=" + token[:-1]}, None),
        ]
        for why, headers, query in cases:
            for path, data in (("/api/test", body), ("/api/assign", assign), ("/api/save", "{}")):
                status, _ = companion.request("POST", path + (query or ""), data, headers)
                self.assertEqual(status, 403, why + " " + path)
            status, _ = companion.request("GET", "/api/state" + (query or ""), None, headers)
            self.assertEqual(status, 403, why)
        for host in ("evil.example:" + address.split(":")[1], "localhost", "127.0.0.1:1"):
            status, _ = companion.request("POST", "/api/test", body, host=host)
            self.assertEqual(status, 403, host)
            status, _ = companion.request("GET", "/", host=host)
            self.assertEqual(status, 403, host)
        for headers in ({"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"},
                        {"Origin": "null"}):
            for path, data in (("/api/test", body), ("/api/assign", assign), ("/api/save", "{}")):
                status, _ = companion.request("POST", path, data, headers)
                self.assertEqual(status, 403, "%s %s" % (headers, path))
        # Another address of this machine: nothing listens there.
        port = int(address.split(":")[1])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", port), timeout=5).close()

        self.assertEqual(companion.state()["ListChannels"], before)
        for device in DEVICES:
            self.assertEqual(companion.received(device, mark), [])
        self.assertEqual(os.listdir(self.dir.name), [])
        # Each refusal is logged (31 above).
        self.assertTrue(wait_until(
            lambda: "\n".join(companion.lines[mark:]).count("page: refused") == 31))


class PageRequests(Fixture):
    def test_bad_requests_get_4xx_and_the_good_ones_work(self):
        companion = self.companion("--channels-file", "Channels.txt")
        before = companion.state()["ListChannels"]
        mark = companion.mark()
        cases = [
            ("POST", "/api/test", "{", None, 400),
            ("POST", "/api/test", "[1]", None, 400),
            ("POST", "/api/test", json.dumps({"action": "kick", "channel": 8}), None, 400),
            ("POST", "/api/test", json.dumps({"action": "kick", "channel": "1"}), None, 400),
            ("POST", "/api/test", json.dumps({"action": "explode", "channel": 1}), None, 400),
            ("POST", "/api/test", json.dumps({"action": "device", "device": "nobody"}), None, 404),
            ("POST", "/api/assign", json.dumps({"device": DEVICES[0], "channel": "leg"}), None, 400),
            ("POST", "/api/assign", json.dumps({"device": "nobody", "channel": "vest"}), None, 404),
            ("POST", "/api/test", json.dumps({"action": "kick", "channel": 1}),
             {"Content-Type": "text/plain"}, 415),
            ("POST", "/api/test", "{\"a\": \"" + "x" * 10000 + "\"}", None, 413),
            ("GET", "/api/state?events=abc", None, None, 400),
            ("GET", "/nothing", None, None, 404),
            ("DELETE", "/api/state", None, None, 404),
        ]
        for method, path, data, headers, status in cases:
            got, _ = companion.request(method, path, data, headers)
            self.assertEqual(got, status, "%s %s %s" % (method, path, (data or "")[:40]))
        self.assertEqual(companion.state()["ListChannels"], before)
        for device in DEVICES:
            self.assertEqual(companion.received(device, mark), [])
        self.assertEqual(os.listdir(self.dir.name), [])

        # The good ones: a kick on the rifle, an assignment, and the save.
        status, _ = companion.request("POST", "/api/test", json.dumps({"action": "kick", "channel": 1}))
        self.assertEqual(status, 200)
        for device in DEVICES:
            self.assertTrue(wait_until(
                lambda: companion.received(device, mark)[:2] == ["2A B0 00 C8", "2A B0 00 00"]))
        status, _ = companion.request("POST", "/api/assign",
                                      json.dumps({"device": DEVICES[0], "channel": "vest"}))
        self.assertEqual(status, 200)
        channels = companion.state()["ListChannels"]["channels"]
        self.assertEqual([d["name"] for d in channels["vest"]], [DEVICES[0]])
        self.assertNotIn(DEVICES[0], [d["name"] for d in channels["rifleButt"]])
        status, _ = companion.request("POST", "/api/save", "{}")
        self.assertEqual(status, 200)
        self.assertEqual(os.listdir(self.dir.name), ["Channels.txt"])
        with open(os.path.join(self.dir.name, "Channels.txt")) as saved:
            groups = [g.split() for g in saved.read().split("|")]
        self.assertEqual(groups, [[], ["KestrabarVR_0002"], [], [], [], ["KestrabarVR_0001"]])


class PageInBrowser(Fixture):
    """Run by scripts/test-companion-page.sh, which provides playwright-core
    (KESTRABAR_NODE_PATH) and Debian's Chromium."""

    def test_the_page_in_headless_chromium(self):
        node_path = os.environ.get("KESTRABAR_NODE_PATH")
        if not node_path:
            self.skipTest("run by scripts/test-companion-page.sh")
        companion = self.companion("--channels-file", "Channels.txt")
        game = self.game()
        self.handed_over(game)
        start = companion.mark()
        for _ in range(3):
            game.ask("kick 180 1")
        for device in DEVICES:
            self.assertTrue(wait_until(
                lambda: len(companion.received(device, start)) >= 6), companion.text())
        mark = companion.mark()
        screenshot = os.environ.get("KESTRABAR_SCREENSHOT",
                                    os.path.join(self.dir.name, "..", "companion-page.png"))
        env = dict(os.environ, NODE_PATH=node_path)
        run = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "page_check.js"),
                              companion.url, screenshot], env=env, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout.strip().splitlines()[-1])
        battery = {0: "87 %", 1: "64 %"}
        for i, device in enumerate(DEVICES):
            self.assertEqual(seen[device], {"battery": battery[i], "linked": "linked"})
        self.assertEqual(seen["kicks"], [3, 3])
        self.assertEqual(seen["games"], 1)
        self.assertEqual(seen["errors"], [])
        self.assertIn("saved to Channels.txt", seen["saved"])
        # The rifle kick button reached both rifle devices.
        for device in DEVICES:
            self.assertEqual(companion.received(device, mark)[:2], ["2A B0 00 C8", "2A B0 00 00"])
        channels = companion.state()["ListChannels"]["channels"]
        self.assertEqual([d["name"] for d in channels["vest"]], [DEVICES[0]])
        with open(os.path.join(self.dir.name, "Channels.txt")) as saved:
            groups = [g.split() for g in saved.read().split("|")]
        self.assertEqual(groups, [[], ["KestrabarVR_0002"], [], [], [], ["KestrabarVR_0001"]])
        self.assertTrue(os.path.getsize(screenshot) > 10000)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])

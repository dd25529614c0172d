"""Process tests of kestrabar against the simulator: output and exit codes of
every subcommand, help, bad arguments and the library log's whereabouts."""

import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

TOOL = os.environ["KESTRABAR_TOOL"]
COMPANION = os.environ.get("KESTRABAR_COMPANION", "")
# The product library, which the tool loads by default, beside it.
PRODUCT = os.path.join(os.path.dirname(TOOL), "libKestrabarVR_API_x64.so")
SIMULATOR = os.path.join(os.path.dirname(TOOL), "libKestrabarVR_API_x64_sim.so")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
"""
SUBCOMMANDS = ["status", "kick", "rumble", "shot", "test", "assign", "add", "remove",
               "firmware", "watch", "demo"]


def run(*args, timeout=120, env=None, cwd=None):
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout,
                          env=env, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def sim(*args, devices=3):
    return run("--simulate", str(devices), *args)


def received(stdout):
    """Device name -> what it received, from the tool's "Received" lines."""
    lines = re.findall(r"^\s+(KestrabarVR \d{4}):\s+(.*)$", stdout, re.M)
    return dict(lines)


class Usage(unittest.TestCase):
    def test_bad_arguments_exit_2_with_a_reason(self):
        cases = [
            ([], "no subcommand given"),
            (["frob"], "unknown subcommand 'frob'"),
            (["kick"], "too few arguments for kick"),
            (["kick", "1", "2"], "too many arguments for kick"),
            (["kick", "300"], "POWER must be a whole number from 0 to 255, not '300'"),
            (["kick", "abc"], "not 'abc'"),
            (["rumble", "10", "-1"], "SECONDS must be a number from 0 to 3600, not '-1'"),
            (["rumble", "10", "nan"], "not 'nan'"),
            (["shot", "1", "2"], "too few arguments for shot"),
            (["shot", "1", "256", "1"], "RUMBLE must be a whole number"),
            (["kick", "10", "--channel", "foo"], "unknown channel 'foo'"),
            (["kick", "10", "--channel"], "option --channel needs a value"),
            (["add", "rifle", "0001"], "unknown channel 'rifle'"),
            (["status", "--frob"], "unknown option '--frob' for status"),
            (["kick", "10", "--json"], "unknown option '--json' for kick"),
            (["--simulate", "99", "status"], "--simulate must be a whole number from 1 to 16"),
            (["--simulate", "0", "status"], "--simulate must be a whole number from 1 to 16"),
            (["assign", "/nonexistent/missing.json"],
             "cannot read /nonexistent/missing.json: No such file or directory"),
            (["--verbose=1", "status"], "option --verbose takes no value"),
            (["watch", "--count", "0"], "--count must be a whole number from 1"),
            (["--time-scale", "5", "status"], "need the simulator"),
            (["--simulate", "1", "--pipe", "a b", "status"], "--pipe takes 1 to 100 letters"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(reason, err)
                self.assertIn("--help", err)
                self.assertEqual(out, "")
                # The usage, when there is one, is printed once.
                self.assertLessEqual(err.lower().count("usage"), 1, err)

    def test_help_for_the_tool_and_every_subcommand(self):
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        for name in SUBCOMMANDS:
            self.assertRegex(out, r"\n  %s\b" % name)
        for name in SUBCOMMANDS:
            for form in ([name, "--help"], ["help", name], ["--simulate", "2", name, "-h"]):
                with self.subTest(form=form):
                    code, out, err = run(*form)
                    self.assertEqual(code, 0, err)
                    self.assertTrue(out.startswith("Usage: kestrabar " + name), out)
                    self.assertIn("--library PATH", out)

    def test_a_library_that_cannot_be_loaded(self):
        code, out, err = run("--library", "/nonexistent/libnothing.so", "status")
        self.assertEqual(code, 1)
        self.assertIn("cannot load /nonexistent/libnothing.so", err)
        # A library without the exports is refused by name.
        code, _, err = run("--library", "libc.so.6", "status")
        self.assertEqual(code, 1)
        self.assertIn("cannot load", err)


class Status(unittest.TestCase):
    def test_table_of_devices_batteries_and_channels(self):
        code, out, err = sim("status")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"KestrabarVR 0001\s+87 %\s+rifleButt")
        self.assertRegex(out, r"KestrabarVR 0002\s+64 %\s+rifleBolt")
        self.assertRegex(out, r"KestrabarVR 0003\s+42 %\s+pistol1")
        self.assertRegex(out, r"\n  vest\s+-\n")
        self.assertTrue(out.startswith("State: linked (3 registered, 3 linked)\n"), out)
        self.assertIn("Found 3 devices", err)
        self.assertNotIn("Bluetooth :", out + err)

    def test_json_is_one_document_holding_both(self):
        code, out, err = sim("status", "--json", devices=2)
        self.assertEqual(code, 0, err)
        document = json.loads(out)
        self.assertEqual(sorted(document),
                         ["KestrabarGetStatus", "ListChannels", "ListConnectedKestrabar"])
        self.assertEqual(document["KestrabarGetStatus"],
                         {"state": 2, "state_name": "linked", "registered": 2, "linked": 2,
                          "error": 0, "reason": ""})
        self.assertEqual(document["ListConnectedKestrabar"]["Connected"],
                         [{"batteryLevel": 87, "name": "KestrabarVR 0001"},
                          {"batteryLevel": 64, "name": "KestrabarVR 0002"}])
        self.assertEqual(document["ListChannels"]["channels"]["rifleBolt"],
                         [{"batteryLevel": 64, "name": "KestrabarVR 0002"}])
        self.assertEqual(document["ListChannels"]["channels"]["vest"], [])

    def test_levels_never_read_and_more_than_six_devices(self):
        # The seventh device goes into no channel, and the library reads no
        # level from a device in no channel behind those in channels: the
        # wait ends without it, well before its limit.
        code, out, err = sim("--wait", "600", "status", devices=7)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"KestrabarVR 0006\s+58 %\s+vest")
        self.assertRegex(out, r"KestrabarVR 0007\s+never read\s+-\n")
        self.assertIn("never read: no level yet", out)
        found = float(re.search(r"Found 7 devices in ([\d.]+) s", err).group(1))
        self.assertLess(found, 20, err)  # the wait's limit is 30 s

    def test_the_spinner_leaves_nothing_behind_on_a_terminal(self):
        main, terminal = pty.openpty()
        tool = subprocess.Popen([TOOL, "--simulate", "3", "status"], stdout=subprocess.DEVNULL,
                                stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            ready, _, _ = select.select([main], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the tool closed its end
                break
            if not chunk:
                break
            shown += chunk
        os.close(main)
        self.assertEqual(tool.wait(timeout=30), 0)
        text = shown.decode()
        self.assertIn("Searching for KestrabarVR devices", text)
        # What the terminal shows: each carriage return writes the line over
        # from its first column.
        screen = []
        for line in text.replace("\r\n", "\n").split("\n"):
            cells = []
            for part in line.split("\r"):
                cells[:len(part)] = list(part)
            screen.append("".join(cells).rstrip())
        found = [line for line in screen if "Found 3 devices" in line]
        self.assertEqual(len(found), 1, screen)
        self.assertRegex(found[0], r"^Found 3 devices in [\d.]+ s$")

    def test_no_device_is_explained_in_one_line(self):
        # The simulator build loaded by path has no simulated device.
        code, out, err = run("--library", SIMULATOR, "--wait", "2", "status")
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        lines = [line for line in err.splitlines() if line.startswith("kestrabar:")]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("no device", lines[0])
        self.assertIn("--simulate N", lines[0])
        code, _, err = run("--library", SIMULATOR, "--wait", "2", "kick", "10")
        self.assertEqual(code, 1)
        self.assertIn("no device", err)

    @unittest.skipUnless(os.path.exists(PRODUCT) and shutil.which("dbus-daemon"),
                         "the product library or dbus-daemon is missing")
    def test_no_system_bus_and_no_bluetooth_daemon_have_their_own_reasons(self):
        with tempfile.TemporaryDirectory() as folder:
            socket = os.path.join(folder, "bus")
            config = os.path.join(folder, "bus.conf")
            with open(config, "w") as out:
                out.write(BUS_CONFIG % socket)
            # A bus on which nothing owns org.bluez.
            bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                    "--print-address"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            try:
                bus.stdout.readline()
                # The reasons are the library's own (KestrabarGetStatus).
                cases = [
                    ("unix:path=" + os.path.join(folder, "nothing"),
                     "no device: The system bus is not running", "(error 2)"),
                    ("unix:path=" + socket, "no device: The Bluetooth service is not running",
                     "(error 113)"),
                ]
                for address, reason, error in cases:
                    for command in (["status"], ["kick", "200"]):
                        with self.subTest(address=address, command=command):
                            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
                            started = time.monotonic()
                            code, out, err = run("--wait", "60", *command, env=env)
                            # No wait for a search that cannot find anything.
                            self.assertLess(time.monotonic() - started, 30, err)
                            self.assertEqual(code, 1, err)
                            lines = [l for l in err.splitlines() if l.startswith("kestrabar:")]
                            self.assertEqual(len(lines), 1, err)
                            self.assertIn(reason, lines[0])
                            self.assertIn(error, lines[0])
                            # The reason is the first thing said.
                            self.assertTrue(err.startswith("kestrabar: no device:"), err)
            finally:
                bus.terminate()
                bus.communicate(timeout=10)

    def test_watch_refreshes_until_its_count(self):
        code, out, err = sim("watch", "--count", "3", "--interval", "0.1", devices=1)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.count("kestrabar watch (refresh"), 3)
        # Device row and channel row, and the events as they came.
        self.assertEqual(out.count("KestrabarVR 0001"), 6 + 3, out)
        self.assertRegex(out, r"event +[\d.]+ s  registered  KestrabarVR 0001\n")
        self.assertRegex(out, r"event +[\d.]+ s  linked  KestrabarVR 0001\n")
        self.assertRegex(out, r"event +[\d.]+ s  battery  KestrabarVR 0001  87 %\n")
        self.assertRegex(out, r"event +[\d.]+ s  state  linked\n")
        # The events in the order they happened.
        self.assertLess(out.index("  registered  "), out.index("  linked  "))


    def test_watch_ends_on_interrupt_with_130(self):
        watch = subprocess.Popen([TOOL, "--simulate", "1", "watch", "--interval", "0.1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        shown = ""
        deadline = time.monotonic() + 30
        while not re.search(r"\n  vest .*\n", shown) and time.monotonic() < deadline:
            shown += watch.stdout.readline()
        watch.send_signal(signal.SIGINT)
        shown += watch.stdout.read()
        watch.stdout.close()
        self.assertEqual(watch.wait(timeout=10), 130)
        self.assertRegex(shown, r"KestrabarVR 0001\s+87 %")


class Commands(unittest.TestCase):
    def test_what_each_device_receives(self):
        cases = [
            (["kick", "200"], {"0001": "kick 200", "0002": "kick 200", "0003": "nothing"}),
            (["kick", "5", "--channel", "all"],
             {"0001": "kick 5", "0002": "kick 5", "0003": "kick 5"}),
            (["kick", "0", "--channel", "pistol1"],
             {"0001": "nothing", "0002": "nothing", "0003": "kick 0, kick 0"}),
            (["rumble", "150", "1", "--channel", "pistol1"],
             {"0001": "nothing", "0002": "nothing", "0003": r"rumble 150 for (0\.9|1\.0|1\.1) s"}),
            (["rumble", "90", "0", "--channel", "2"],
             {"0001": "rumble 90", "0002": "nothing", "0003": "nothing"}),
            (["shot", "100", "80", "0.5", "--channel", "rifleBolt"],
             {"0001": "nothing", "0002": r"kick 100, rumble 80 for 0\.[456] s", "0003": "nothing"}),
            (["shot", "0", "0", "1"], {"0001": "nothing", "0002": "nothing", "0003": "nothing"}),
            (["test"], {"0001": r"rumble 204 for (0\.9|1\.0|1\.1) s", "0002": "nothing",
                        "0003": "nothing"}),
            (["test", "KestrabarVR 0001"], {"0001": r"rumble 204 for .*", "0002": "nothing"}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, err = sim(*args)
                self.assertEqual(code, 0, err)
                got = received(out)
                for number, pattern in expected.items():
                    self.assertRegex(got["KestrabarVR " + number], "^(%s)$" % pattern, out)

    def test_commands_that_reach_no_device_fail(self):
        code, _, err = sim("kick", "10", "--channel", "vest")
        self.assertEqual(code, 1)
        self.assertIn("channel vest has no device", err)
        code, _, err = sim("test", "0002")
        self.assertEqual(code, 1)
        self.assertIn("only its first device", err)
        self.assertIn("'kestrabar rumble 204 1 --channel CHANNEL'", err)
        code, _, err = sim("test", "KestrabarVR 0042")
        self.assertEqual(code, 1)
        self.assertIn("no registered device is named 'KestrabarVR 0042'", err)


    def test_an_interrupt_stops_every_device_before_the_tool_ends(self):
        cases = [
            (signal.SIGINT, ["rumble", "200", "30", "--channel", "all"], "RumbleChannel(", 130,
             "rumble 200"),
            (signal.SIGTERM, ["shot", "0", "150", "30", "--channel", "pistol1"], "ShotChannel(",
             143, "rumble 150"),
        ]
        for number, args, started, exit_code, on_0003 in cases:
            with self.subTest(signal=number.name):
                tool = subprocess.Popen([TOOL, "--simulate", "3", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                # The command has been sent once its line is out.
                line = tool.stdout.readline()
                self.assertIn(started, line)
                tool.send_signal(number)
                out, err = tool.communicate(timeout=30)
                self.assertEqual(tool.returncode, exit_code, err)
                self.assertIn("interrupted; stopping every device", err)
                got = received(out)
                self.assertEqual(len(got), 3, out)
                for name, writes in got.items():
                    # The rumble, if the device got it, is stopped; then both
                    # stops of the interrupt reach every device.
                    self.assertRegex(writes, r"^(rumble \d+ for [\d.]+ s, )?rumble stop"
                                             r"(, rumble stop)*$", name)
                self.assertTrue(got["KestrabarVR 0003"].startswith(on_0003 + " for"), out)

    def test_an_interrupt_during_discovery_stops_the_greetings(self):
        # A slow clock: the interrupt comes while the devices are linked and
        # greeted; each greeting is stopped.
        tool = subprocess.Popen([TOOL, "--simulate", "2", "--time-scale", "2", "kick", "10"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.6)
        tool.send_signal(signal.SIGINT)
        out, err = tool.communicate(timeout=30)
        self.assertEqual(tool.returncode, 130, err)
        self.assertNotIn("KickChannel", out)
        for name, writes in received(out).items():
            self.assertTrue(writes == "nothing" or writes.endswith("rumble stop"), out)


@unittest.skipUnless(COMPANION and os.path.exists(COMPANION), "kestrabar-companion is not built")
class Companion(unittest.TestCase):
    def test_commands_go_through_a_running_companion(self):
        name = "kestrabar-tool-test-%d" % os.getpid()
        companion = subprocess.Popen([COMPANION, "--name", name, "--battery", "55"],
                                     stdout=subprocess.PIPE, text=True)
        try:
            # Serving: its first line says so (the tool's own hand-over
            # would otherwise race the companion's start).
            self.assertIn("companion : serving", companion.stdout.readline())
            # A slower clock: the hand-over (at once) comes well before the
            # first discovery pass (after one second of library time).
            slow = ("--time-scale", "4", "--pipe", name)
            code, out, err = sim(*slow, "kick", "100", devices=2)
            self.assertEqual(code, 0, err)
            self.assertIn("The companion application holds the devices", out)
            self.assertNotIn("Received by the simulated devices", out)
            code, out, err = sim(*slow, "status", devices=2)
            self.assertEqual(code, 0, err)
            self.assertIn("Battery level (GetBatteryLevel): 55", out)
            code, _, err = sim(*slow, "test", devices=2)
            self.assertEqual(code, 1)
            self.assertIn("works over Bluetooth only", err)
        finally:
            companion.terminate()
            printed = companion.communicate(timeout=10)[0]
        self.assertRegex(printed, r"command kick power 100 channel 0x02 \(id 1\)")


class Channels(unittest.TestCase):
    def test_add_and_remove(self):
        code, out, err = sim("add", "vest", "0002")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"KestrabarVR 0002\s+64 %\s+rifleBolt, vest")
        self.assertRegex(out, r"\n  vest\s+KestrabarVR 0002\n")
        code, out, err = sim("remove", "rifleButt", "KestrabarVR 0001")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"\n  rifleButt\s+-\n")
        cases = [
            (["add", "pistol1", "0003"], "KestrabarVR 0003 is already in pistol1"),
            (["remove", "vest", "0001"], "KestrabarVR 0001 is not in vest"),
            (["add", "other", "KestrabarVR 0009"],
             "no registered device is named 'KestrabarVR 0009' (registered: 'KestrabarVR 0001', "
             "'KestrabarVR 0002', 'KestrabarVR 0003')"),
            (["add", "vest", "KestrabarVR_0001"],
             "'_' stands for a space only in Channels.txt: here write 'KestrabarVR 0001'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                code, _, err = sim(*args)
                self.assertEqual(code, 1)
                self.assertIn(reason, err)

    def test_assign_from_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name, text):
                path = os.path.join(folder, name)
                with open(path, "w") as out:
                    out.write(text)
                return path

            good = write("channels.json", json.dumps(
                {"channels": {"vest": [{"name": "KestrabarVR 0001"}],
                              "other": [{"name": "KestrabarVR 0003"},
                                        {"name": "KestrabarVR 0007"}]}}))
            code, out, err = sim("assign", good)
            self.assertEqual(code, 0, err)
            self.assertIn("placed KestrabarVR 0003 in other, KestrabarVR 0001 in vest\n", out)
            self.assertIn("Not registered: KestrabarVR 0007 in other;", out)
            self.assertRegex(out, r"\n  vest\s+KestrabarVR 0001\n")
            self.assertRegex(out, r"\n  other\s+KestrabarVR 0003\n")
            self.assertRegex(out, r"\n  rifleButt\s+-\n")
            refused = [
                (write("bad.json", "{ not json"), "is not a JSON document"),
                # Documents that name no device would empty every channel.
                (write("empty.json", "{}"), "names no device in any channel"),
                (write("keys.json", '{"channels": {"vest": [], "other": [{"id": 1}]}}'),
                 "names no device in any channel"),
            ]
            for path, reason in refused:
                with self.subTest(path=path):
                    code, out, err = sim("assign", path)
                    self.assertEqual(code, 1)
                    self.assertIn(reason, err)
                    self.assertNotIn("InitChannels", out)
            code, out, err = sim("assign", "--clear", os.path.join(folder, "empty.json"))
            self.assertEqual(code, 0, err)
            self.assertIn("every channel emptied (--clear)", out)
            for key in ("rifleButt", "rifleBolt", "pistol1"):
                self.assertRegex(out, r"\n  %s\s+-\n" % key)
            # What status --json prints is accepted as it is.
            code, status, err = sim("status", "--json")
            self.assertEqual(code, 0, err)
            code, out, err = sim("assign", write("status.json", status))
            self.assertEqual(code, 0, err)
            self.assertIn("placed KestrabarVR 0001 in rifleButt, KestrabarVR 0002 in rifleBolt, "
                          "KestrabarVR 0003 in pistol1\n", out)

    def test_a_channels_file_is_reported_with_what_it_pins(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "Channels.txt"), "w") as out:
                # A space instead of "_" makes two names that match nothing.
                out.write("KestrabarVR 0001 | KestrabarVR_0002\n")
            code, out, err = run("--simulate", "2", "status", cwd=folder)
            self.assertEqual(code, 0, err)
            self.assertIn("Channels.txt: it pins rifleButt: KestrabarVR, 0001; rifleBolt: "
                          "KestrabarVR 0002; automatic filling of empty channels is off.", err)
            self.assertIn("Note: Channels.txt names 'KestrabarVR', '0001', which no device found "
                          "bears", err)
            self.assertRegex(out, r"\n  rifleButt\s+-\n")
            self.assertRegex(out, r"\n  rifleBolt\s+KestrabarVR 0002\n")
        # Without the file the tool says nothing of it.
        with tempfile.TemporaryDirectory() as folder:
            code, _, err = run("--simulate", "1", "status", cwd=folder)
            self.assertEqual(code, 0, err)
            self.assertNotIn("Channels.txt", err)


class Firmware(unittest.TestCase):
    def test_same_and_other_version(self):
        code, out, err = sim("firmware", "0001", "1.4.2", devices=2)
        self.assertEqual(code, 0, err)
        self.assertIn("the device runs 1.4.2; no update required", out)
        self.assertEqual(received(out)["KestrabarVR 0001"], "version request")
        code, out, err = sim("firmware", "0001", "1.5.0", devices=2)
        self.assertEqual(code, 0, err)
        self.assertIn('update request sent; the device answered "OK"', out)
        self.assertEqual(received(out)["KestrabarVR 0001"],
                         "version request, update request (100 bytes)")
        self.assertEqual(received(out)["KestrabarVR 0002"], "nothing")

    def test_update_request_file(self):
        with tempfile.NamedTemporaryFile() as request:
            request.write(b"\x01" * 99)
            request.flush()
            code, _, err = sim("firmware", "0001", "9", "--request", request.name, devices=1)
            self.assertEqual(code, 2)
            self.assertIn("must hold exactly 100 bytes (it holds 99)", err)
            self.assertNotIn("Found", err)  # refused before any discovery


class Logs(unittest.TestCase):
    def test_log_to_a_file_or_shown_with_verbose(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "library.log")
            code, out, err = sim("--log", path, "kick", "10", devices=1)
            self.assertEqual(code, 0, err)
            with open(path) as log:
                text = log.read()
            self.assertIn("Bluetooth : channel : 1 ; target : 0 ; power : 10", text)
            self.assertNotIn("Bluetooth :", out + err)
        code, out, err = sim("--verbose", "kick", "10", devices=1)
        self.assertEqual(code, 0, err)
        self.assertIn("Bluetooth : channel : 1 ; target : 0 ; power : 10", err)
        self.assertNotIn("Bluetooth :", out)
        # The tool's own looks at the channels are left out; the two command
        # packets' lines stay.
        self.assertNotIn("get instance", err)
        self.assertEqual(err.count("IsAlive : 1\n"), 2, err)
        # The log file keeps every line.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "library.log")
            code, _, err = sim("--log", path, "--verbose", "kick", "10", devices=1)
            self.assertEqual(code, 0, err)
            with open(path) as log:
                self.assertIn("IsAlive : 1\nget instance \n", log.read())


class Demo(unittest.TestCase):
    def test_demo_on_the_simulator(self):
        start = time.monotonic()
        code, out, err = run("demo")
        self.assertEqual(code, 0, err)
        self.assertLess(time.monotonic() - start, 60)
        self.assertIn("3 simulated devices", out)
        self.assertRegex(out, r"KestrabarVR 0003\s+42 %\s+pistol1")
        for step in ("Kick(200)", "RumbleChannel(150, 1.0, pistol1)", "TempoToKickPower"):
            self.assertIn(step, out)
        self.assertRegex(out, r"\n\s+0\.050\s+51\n")
        self.assertRegex(out, r"KestrabarVR 0001: rumble 204 for [\d.]+ s, keep-alive x\d+, "
                              r"kick 200")
        self.assertRegex(out, r"KestrabarVR 0003: rumble 204 for [\d.]+ s, .*rumble 150 for")

    @unittest.skipUnless(COMPANION and os.path.exists(COMPANION),
                         "kestrabar-companion is not built")
    def test_demo_with_the_companion(self):
        # Seven devices: the one that auto-fill puts in no channel has no
        # level, and the demo must not wait for it.
        for args in (["demo", "--companion"], ["--simulate", "7", "demo", "--companion"]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 0, err + out)
                self.assertIn("handed the devices over", out)
                self.assertIn("GetBatteryLevel() = 93", out)
                self.assertIn("companion |", out)
                self.assertIn("Back on Bluetooth", out)


if __name__ == "__main__":
    unittest.main()

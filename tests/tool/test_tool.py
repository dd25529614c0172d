"""Process tests of kestrabar against the simulator: output and exit codes of
every subcommand, help, bad arguments and the library log's whereabouts."""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

TOOL = os.environ["KESTRABAR_TOOL"]
COMPANION = os.environ.get("KESTRABAR_COMPANION", "")
SUBCOMMANDS = ["status", "kick", "rumble", "shot", "test", "assign", "add", "remove",
               "firmware", "watch", "demo"]


def run(*args, timeout=120):
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout)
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
            (["--simulate", "99", "status"], "--simulate must be a whole number from 0 to 16"),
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
        self.assertIn("Found 3 devices", err)
        self.assertNotIn("Bluetooth :", out + err)

    def test_json_prints_both_documents_raw(self):
        code, out, err = sim("status", "--json", devices=2)
        self.assertEqual(code, 0, err)
        connected, channels = out.split("}\n{")
        connected = json.loads(connected + "}")
        channels = json.loads("{" + channels)
        self.assertEqual(connected["Connected"],
                         [{"batteryLevel": 87, "name": "KestrabarVR 0001"},
                          {"batteryLevel": 64, "name": "KestrabarVR 0002"}])
        self.assertEqual(channels["channels"]["rifleBolt"],
                         [{"batteryLevel": 64, "name": "KestrabarVR 0002"}])
        self.assertTrue(out.startswith('{\n\t"Connected" : \n\t['))

    def test_no_device_is_explained_in_one_line(self):
        code, out, err = sim("status", devices=0)
        self.assertEqual(code, 1)
        self.assertEqual(out, "")
        lines = [line for line in err.splitlines() if line.startswith("kestrabar:")]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("no device", lines[0])
        self.assertIn("--simulate N", lines[0])
        code, _, err = sim("kick", "10", devices=0)
        self.assertEqual(code, 1)
        self.assertIn("no device", err)

    def test_watch_refreshes_until_its_count(self):
        code, out, err = sim("watch", "--count", "3", "--interval", "0.1", devices=1)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.count("kestrabar watch (refresh"), 3)
        self.assertEqual(out.count("KestrabarVR 0001"), 6)  # device row and channel row


    def test_watch_ends_on_interrupt(self):
        watch = subprocess.Popen([TOOL, "--simulate", "1", "watch", "--interval", "0.1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        shown = ""
        deadline = time.monotonic() + 30
        while not re.search(r"\n  vest .*\n", shown) and time.monotonic() < deadline:
            shown += watch.stdout.readline()
        watch.send_signal(signal.SIGINT)
        shown += watch.stdout.read()
        self.assertEqual(watch.wait(timeout=10), 0)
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
        code, _, err = sim("test", "KestrabarVR 0042")
        self.assertEqual(code, 1)
        self.assertIn("no registered device is named 'KestrabarVR 0042'", err)


@unittest.skipUnless(COMPANION and os.path.exists(COMPANION), "kestrabar-companion is not built")
class Companion(unittest.TestCase):
    def test_commands_go_through_a_running_companion(self):
        name = "kestrabar-tool-test-%d" % os.getpid()
        companion = subprocess.Popen([COMPANION, "--name", name, "--battery", "55"],
                                     stdout=subprocess.PIPE, text=True)
        try:
            time.sleep(0.3)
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
            (["add", "other", "KestrabarVR 0009"], "no registered device is named"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                code, _, err = sim(*args)
                self.assertEqual(code, 1)
                self.assertIn(reason, err)

    def test_assign_from_a_file(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "channels.json")
            with open(good, "w") as out:
                json.dump({"channels": {"vest": [{"name": "KestrabarVR 0001"}],
                                        "other": [{"name": "KestrabarVR 0003"},
                                                  {"name": "KestrabarVR 0007"}]}}, out)
            code, out, err = sim("assign", good)
            self.assertEqual(code, 0, err)
            self.assertRegex(out, r"\n  vest\s+KestrabarVR 0001\n")
            self.assertRegex(out, r"\n  other\s+KestrabarVR 0003\n")
            self.assertRegex(out, r"\n  rifleButt\s+-\n")
            self.assertIn("KestrabarVR 0007 is not registered", out)
            bad = os.path.join(folder, "bad.json")
            with open(bad, "w") as out:
                out.write("{ not json")
            code, _, err = sim("assign", bad)
            self.assertEqual(code, 1)
            self.assertIn("is not a JSON document", err)
            code, _, err = sim("assign", os.path.join(folder, "missing.json"))
            self.assertEqual(code, 1)
            self.assertIn("cannot read", err)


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
        code, out, err = run("demo", "--companion")
        self.assertEqual(code, 0, err + out)
        self.assertIn("handed the devices over", out)
        self.assertIn("GetBatteryLevel() = 93", out)
        self.assertIn("companion |", out)
        self.assertIn("Back on Bluetooth", out)


if __name__ == "__main__":
    unittest.main()

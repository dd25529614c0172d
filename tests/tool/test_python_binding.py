"""The Python binding driving the simulator library: exports, one-byte bool
results, the JSON documents (copied and freed), firmware text, packets, the
argument checks of the command exports and the simulator's test helpers."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.environ["KESTRABAR_BINDINGS"])
import kestrabar  # noqa: E402

SIM_LIBRARY = os.environ["KESTRABAR_SIM_LIBRARY"]
NAME = "KestrabarVR 0001"
KEEP_ALIVE = b"\x4c"


def packets(sim, device, count, timeout_s=10):
    """The next `count` writes on the device, keep-alive bytes left out."""
    out = []
    deadline = time.monotonic() + timeout_s
    while len(out) < count and time.monotonic() < deadline:
        write = sim.take_write(device, 100)
        if write is not None and write != KEEP_ALIVE:
            out.append(write)
    return out


def drain(sim, device, seconds=0.2):
    """Drops what the device receives for a short while (keep-alive bytes
    come all the time, so waiting for silence would not end)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sim.take_write(device, 10)


class PythonBindingTest(unittest.TestCase):
    # One library per process: the library cannot go back to its
    # uninitialised state, so the checks run in order in one test.
    def test_binding_drives_the_simulator(self):
        lib = kestrabar.Library(SIM_LIBRARY)  # resolves every name it declares
        self.assertEqual(len(kestrabar._EXPORTS), 29)
        # Every control export the simulator's header declares.
        header = os.path.join(os.path.dirname(__file__), "..", "..", "include", "KestrabarVR_Sim.h")
        with open(header, encoding="utf-8") as text:
            declared = set(re.findall(r"^KESTRABARVR_API .*?(KestrabarSim\w+)\(", text.read(), re.M))
        self.assertEqual(set(kestrabar._SIM_EXPORTS), declared)
        sim = lib.sim
        self.assertIsNotNone(sim)

        # Before initialisation: neutral results, pure computation works.
        self.assertEqual(lib.TempoToKickPower(0.05), 51)
        self.assertEqual(lib.TempoToKickPower(0.13), 255)
        self.assertEqual(lib.GetBatteryLevel(), 0)
        self.assertIs(lib.add_to_channel(kestrabar.VEST, NAME), False)
        self.assertEqual(lib.list_channels(), {"channels": None})

        sim.set_time_scale(20)
        sim.set_pipe_name("kestrabar-python-test-%d" % os.getpid())
        device = sim.add_device(NAME)
        self.assertEqual(device, 0)
        self.assertIs(sim.wait_linked(device, 20), False)
        self.assertIsNone(sim.take_command(device, 20))
        with self.assertRaises(ValueError):
            sim.wait_linked(5, 20)
        with self.assertRaises(ValueError):
            sim.take_command(-1, 20)
        self.assertEqual(sim.decode_command(b"\x2a\xb0\x01\x96"), kestrabar.Command("rumble", 150))
        for not_a_command in (b"\x4c", b"\x2a\xb0\x94", b"\x2a\xb0\x02\x10", b""):
            self.assertIsNone(sim.decode_command(not_a_command), not_a_command)
        self.assertEqual(sim.set_battery(device, 77), 0)
        self.assertEqual(sim.set_firmware(device, "2.0.1"), 0)
        self.assertEqual(sim.set_battery(99, 10), -1)

        lib.InitRifle()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            connected = lib.list_connected()["Connected"]
            if connected and connected[0]["batteryLevel"] == 77 and sim.link_count(device) > 0:
                break
            time.sleep(0.01)
        self.assertEqual(connected, [{"batteryLevel": 77, "name": NAME}])
        self.assertEqual(lib.GetBatteryLevel(), 77)
        # Auto-filled into the first channel of the rifle order.
        self.assertEqual(lib.list_channels()["channels"]["rifleButt"],
                         [{"batteryLevel": 77, "name": NAME}])

        # The greeting, then nothing else but keep-alive bytes.
        self.assertIs(sim.wait_linked(device, 10000), True)
        self.assertEqual(sim.take_command(device), kestrabar.Command("rumble", 204))
        self.assertEqual(sim.take_non_keep_alive(device), b"\x2a\xb0\x01\x00")
        self.assertIsNone(sim.take_non_keep_alive(device, 300))
        self.assertIsNone(sim.take_command(device, 100))

        # Arguments that ctypes would wrap or that mean nothing are refused
        # before anything is sent.
        refused = [
            (lib.Kick, (256,)), (lib.Kick, (-1,)), (lib.KickChannel, (300, 2)),
            (lib.KickChannel, (10, 2**32 + 2)), (lib.Rumble, (10, float("nan"))),
            (lib.RumbleChannel, (10, float("inf"), 0)), (lib.RumbleChannel, (-5, 1.0, 0)),
            (lib.Rumble, (10, 1e300)),  # finite, but infinite as a 32-bit float
            (lib.Shot, (10, 256, 0.1)), (lib.ShotChannel, (10, 10, float("-inf"), 1)),
            (lib.ClearChannel, (-2**31 - 1,)), (lib.add_to_channel, (2**32 + 7, NAME)),
        ]
        # Channel ids are 0..7 and the names the documents' keys: the error
        # says which are.
        refused += [(lib.KickChannel, (10, 8), "0..7"), (lib.RumbleChannel, (10, 1.0, -1), "0..7"),
                    (lib.ShotChannel, (10, 10, 0.1, "rifel"), "rifleButt"),
                    (lib.ClearChannel, ("Vest",), "vest"),
                    (lib.remove_from_channel, (200, NAME), "0..7")]
        for export, arguments, *words in refused:
            with self.assertRaises(ValueError, msg="%s%r" % (export.__name__, arguments)) as caught:
                export(*arguments)
            for word in words:
                self.assertIn(word, str(caught.exception))
        with self.assertRaises(TypeError):
            lib.Kick(2.5)
        self.assertIsNone(sim.take_non_keep_alive(device, 300))
        self.assertEqual(lib.list_channels()["channels"]["rifleButt"][0]["name"], NAME)
        # The edges of the ranges are accepted.
        lib.KickChannel(255, kestrabar.ALL)
        self.assertEqual([sim.take_command(device), sim.take_command(device)],
                         [kestrabar.Command("kick", 255), kestrabar.Command("kick", 0)])
        lib.KickChannel(0, kestrabar.ALL)
        self.assertEqual(sim.take_command(device), kestrabar.Command("kick", 0))
        drain(sim, device)

        # The packets of the command exports, byte for byte.
        cases = [
            (lambda: lib.Kick(200), [b"\x2a\xb0\x00\xc8", b"\x2a\xb0\x00\x00"]),
            (lambda: lib.KickChannel(7, kestrabar.RIFLE_BUTT),
             [b"\x2a\xb0\x00\x07", b"\x2a\xb0\x00\x00"]),
            (lambda: lib.KickChannel(9, "rifleButt"), [b"\x2a\xb0\x00\x09", b"\x2a\xb0\x00\x00"]),
            (lambda: lib.RumbleChannel(150, 0.5, kestrabar.ALL),
             [b"\x2a\xb0\x01\x96", b"\x2a\xb0\x01\x00"]),
            (lambda: lib.ShotChannel(100, 80, 0.25, kestrabar.RIFLE),
             [b"\x2a\xb0\x00\x64", b"\x2a\xb0\x00\x00", b"\x2a\xb0\x01\x50",
              b"\x2a\xb0\x01\x00"]),
            (lambda: lib.TestDevice(lib.GetFirstDevice()),
             [b"\x2a\xb0\x01\xcc", b"\x2a\xb0\x01\x00"]),
        ]
        for send, expected in cases:
            send()
            self.assertEqual(packets(sim, device, len(expected)), expected)
            drain(sim, device)
        lib.KickChannel(50, kestrabar.PISTOL2)  # a channel without devices
        self.assertEqual(packets(sim, device, 1, timeout_s=0.3), [])

        # One-byte bool results, both ways.
        self.assertIs(lib.add_to_channel(kestrabar.VEST, NAME), True)
        self.assertIs(lib.add_to_channel(kestrabar.VEST, NAME), False)
        self.assertIs(lib.remove_from_channel(kestrabar.VEST, NAME), True)
        self.assertIs(lib.remove_from_channel(kestrabar.VEST, NAME), False)
        self.assertIs(lib.add_to_channel(kestrabar.VEST, "KestrabarVR nobody"), False)
        self.assertIs(lib.init_channels("{"), False)
        document = {"channels": {"pistol1": [{"name": NAME}], "vest": [{"name": NAME}]}}
        self.assertIs(lib.init_channels(document), True)
        channels = lib.list_channels()["channels"]
        self.assertEqual([k for k, v in sorted(channels.items()) if v], ["pistol1", "vest"])
        # The text fed back reproduces the same channels.
        text = lib.list_channels_text()
        self.assertIs(lib.init_channels(text), True)
        self.assertEqual(lib.list_channels_text(), text)

        # Many returned blocks, each freed by the binding.
        for _ in range(2000):
            self.assertTrue(lib.list_connected_text().startswith("{"))

        # Firmware: equal versions give "", others the device's answer.
        first = lib.GetFirstDevice()
        self.assertTrue(first)
        self.assertEqual(lib.try_firmware_update(first, "2.0.1"), "")
        self.assertEqual(lib.try_firmware_update(first, "1.0"), "OK")
        writes = packets(sim, device, 3)
        self.assertEqual(writes[0], b"\x2a\xb0\x94")
        self.assertEqual(writes[1], b"\x2a\xb0\x94")
        self.assertEqual(writes[2], bytes(100))
        lib.try_send_param(first, b"\x01\x02\x03")
        # Not a command packet: refused by take_command and left for take_write.
        with self.assertRaises(ValueError):
            sim.take_command(device)
        self.assertEqual(sim.take_non_keep_alive(device), b"\x01\x02\x03")


if __name__ == "__main__":
    unittest.main()

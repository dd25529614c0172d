"""The Python binding's wrappers of the extension set, over the simulator
library: struct layouts against the C compiler's, status, devices, events,
the log callback (kept alive by the binding, taken back), shutdown and a
fresh initialisation, and the errors of a library that is not there."""

import gc
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.environ["KESTRABAR_BINDINGS"])
import kestrabar  # noqa: E402

NAME = "KestrabarVR 0001"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def collect_events(lib, until, timeout_s=10):
    """Events taken until `until(event)` holds, or the time ran out."""
    seen = []
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        for event in lib.events():
            seen.append(event)
            if until(event):
                return seen
        time.sleep(0.01)
    return seen


def wait_for(condition, timeout_s=10):
    deadline = time.monotonic() + timeout_s
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


class LayoutTest(unittest.TestCase):
    def test_structs_match_the_c_layout(self):
        lines = subprocess.run([os.environ["KESTRABAR_EXT_LAYOUT"]], check=True,
                               capture_output=True, text=True).stdout.split("\n")
        structs = {"KestrabarStatus": kestrabar._Status,
                   "KestrabarDeviceInfo": kestrabar._DeviceInfo,
                   "KestrabarEvent": kestrabar._Event}
        checked = 0
        for line in filter(None, lines):
            words = line.split()
            if "." in words[0]:
                struct, member = words[0].split(".")
                field = getattr(structs[struct], member)
                self.assertEqual((field.offset, field.size), (int(words[1]), int(words[2])), line)
            else:
                self.assertEqual(kestrabar.ctypes.sizeof(structs[words[0]]), int(words[1]), line)
            checked += 1
        # Every member of the three structs, and each struct's size.
        self.assertEqual(checked, sum(len(s._fields_) + 1 for s in structs.values()))


class MissingLibraryTest(unittest.TestCase):
    def test_errors_say_what_was_looked_for_and_what_to_do(self):
        cases = [
            ({"path": "/nonexistent/libKestrabarVR_API_x64.so"}, {},
             ["the path given to Library()", "/nonexistent/libKestrabarVR_API_x64.so",
              "no such file"]),
            ({}, {"KESTRABAR_LIBRARY": "/nowhere/lib.so"}, ["KESTRABAR_LIBRARY", "/nowhere/lib.so"]),
            ({"simulator": True}, {"KESTRABAR_LIBRARY": ""},
             ["beside the module", "libKestrabarVR_API_x64_sim.so", "library search",
              "KESTRABAR_LIBRARY", "wheel"]),
        ]
        for arguments, environment, words in cases:
            saved = {k: os.environ.get(k) for k in environment}
            os.environ.update(environment)
            try:
                with self.assertRaises(kestrabar.LibraryNotFoundError) as caught:
                    kestrabar.Library(**arguments)
            finally:
                for key, value in saved.items():
                    if value is None:
                        os.environ.pop(key, None)
                    else:
                        os.environ[key] = value
            for word in words:
                self.assertIn(word, str(caught.exception), arguments)
            self.assertIsInstance(caught.exception, OSError)


class ExitTest(unittest.TestCase):
    def test_a_process_that_exits_with_a_callback_set_ends_cleanly(self):
        # The binding takes the callback back before the interpreter goes; a
        # call into a finalizing interpreter would abort the process.
        script = (
            "import sys, time\n"
            "sys.path.insert(0, %r)\n"
            "import kestrabar\n"
            "lib = kestrabar.Library(simulator=True)\n"
            "lib.sim.set_time_scale(20)\n"
            "lib.sim.set_pipe_name('kestrabar-python-exit-%d')\n"
            "lib.sim.add_device('KestrabarVR 0001')\n"
            "lines = []\n"
            "lib.set_log_callback(lines.append)\n"
            "lib.InitRifle()\n"
            "time.sleep(0.5)\n"
            "print(len(lines) > 0)\n" % (os.environ["KESTRABAR_BINDINGS"], os.getpid()))
        for _ in range(3):
            run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                 timeout=30)
            self.assertEqual((run.returncode, run.stdout.split("\n")[0]), (0, "True"), run.stderr[-500:])


class ExtensionTest(unittest.TestCase):
    # One library per process, as a game has it: the checks run in order.
    def test_status_devices_events_log_and_shutdown(self):
        # KESTRABAR_LIBRARY (set by the test) chooses the one library.
        lib = kestrabar.Library(simulator=True)
        sim = lib.sim
        with open(os.path.join(ROOT, "include", "KestrabarVR_API.h"), encoding="utf-8") as h:
            version = re.search(r'KESTRABARVR_VERSION_STR "(.*)"', h.read()).group(1)
        self.assertEqual(lib.version(), version)

        # Before initialisation.
        self.assertEqual(lib.status().state, kestrabar.State.UNINITIALISED)
        self.assertIsNone(lib.poll_event())
        self.assertEqual(list(lib.events()), [])
        self.assertEqual(lib.devices(), [])

        # The binding keeps the callable alive: no other reference to it.
        lines = []
        lib.set_log_callback(lambda text: lines.append(text))
        gc.collect()

        sim.set_time_scale(20)
        sim.set_pipe_name("kestrabar-python-ext-%d" % os.getpid())
        device = sim.add_device(NAME)
        sim.set_battery(device, 77)
        lib.InitRifle()
        self.assertIs(lib.wait_for_link(), True)
        events = collect_events(lib, lambda e: e.type == kestrabar.EventType.BATTERY)
        kinds = [e.type for e in events if e.device == NAME]
        self.assertIn(kestrabar.EventType.DEVICE_REGISTERED, kinds, events)
        self.assertIn(kestrabar.EventType.DEVICE_LINKED, kinds, events)
        self.assertLess(kinds.index(kestrabar.EventType.DEVICE_REGISTERED),
                        kinds.index(kestrabar.EventType.DEVICE_LINKED))
        self.assertEqual([e.value for e in events if e.type == kestrabar.EventType.BATTERY], [77])
        self.assertTrue(all(isinstance(e.seconds, float) and e.seconds >= 0 for e in events))

        status = lib.status()
        self.assertEqual((status.state, status.registered, status.linked, status.error,
                          status.reason), (kestrabar.State.LINKED, 1, 1, 0, ""))
        [info] = lib.devices()
        self.assertEqual((info.name, info.linked, info.battery_read, info.battery),
                         (NAME, True, True, 77))
        self.assertLessEqual({kestrabar.ALL, kestrabar.RIFLE_BUTT}, info.channels)
        self.assertEqual(info.device, lib.GetFirstDevice())

        # The log came to the callback, whole lines of text.
        self.assertTrue(wait_for(lambda: any(NAME + " connected." in line for line in lines)),
                        lines[-5:])
        self.assertTrue(all(isinstance(line, str) and line.endswith("\n") for line in lines))

        # A callback that raises drops its line and keeps being called.
        calls = []

        def fussy(text):
            calls.append(text)
            raise RuntimeError("a game's bug")
        lib.set_log_callback(fussy)
        lib.Kick(200)
        lib.Kick(100)
        self.assertTrue(wait_for(lambda: len(calls) >= 2), calls)

        # Taken back: no call after set_log_callback(None) returned.
        lib.set_log_callback(None)
        before = len(calls)
        lib.Kick(200)
        time.sleep(0.3)
        self.assertEqual(len(calls), before)

        # Shutdown: neutral afterwards, and a fresh initialisation links again.
        lib.shutdown()
        lib.shutdown()  # again: nothing more to do
        self.assertEqual(lib.status().state, kestrabar.State.UNINITIALISED)
        self.assertEqual(lib.devices(), [])
        links = sim.link_count(device)
        lib.InitRifle()
        self.assertIs(lib.wait_for_link(), True)
        self.assertGreater(sim.link_count(device), links)
        lib.shutdown()


if __name__ == "__main__":
    unittest.main()

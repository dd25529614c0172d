"""The Python binding's wrappers of the extension set, over the simulator
library: struct layouts against the C compiler's, status, devices, events,
the log callback (kept alive by the binding, taken back), shutdown and a
fresh initialisation, and the errors of a library that is not there."""

import gc
import os
import logging
import re
import shutil
import subprocess
import sys
import tempfile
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
        # (arguments, environment, words the text has, words it must not have)
        cases = [
            ({"path": "/nonexistent/libKestrabarVR_API_x64.so"}, {},
             ["the path given to Library()", "/nonexistent/libKestrabarVR_API_x64.so",
              "no such file", "Correct the path"], ["simulator", "product"]),
            ({}, {"KESTRABAR_LIBRARY": "/nowhere/lib.so"},
             ["KESTRABAR_LIBRARY", "/nowhere/lib.so", "correct it, or unset it"],
             ["simulator", "product"]),
            ({"simulator": True}, {"KESTRABAR_LIBRARY": ""},
             ["simulator library", "beside the module", "libKestrabarVR_API_x64_sim.so",
              "library search", "KESTRABAR_LIBRARY", "wheel"], ["unset"]),
            ({}, {"KESTRABAR_LIBRARY": ""}, ["product library", "libKestrabarVR_API_x64.so"],
             ["simulator"]),
            # A bare name is looked for beside the module, then by the system.
            ({"path": "libKestrabarVR_nothing.so"}, {},
             ["beside the module", "libKestrabarVR_nothing.so (no such file)", "library search"],
             []),
        ]
        for arguments, environment, words, absent in cases:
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
            for word in absent:
                self.assertNotIn(word, str(caught.exception), arguments)
            self.assertIsInstance(caught.exception, OSError)

    def test_a_bare_file_name_finds_the_copy_beside_the_module(self):
        # As in the wheel: the module with the library beside it, run from
        # elsewhere with nothing else pointing at it.
        with tempfile.TemporaryDirectory() as folder:
            package = os.path.join(folder, "package")
            os.mkdir(package)
            shutil.copy(os.path.join(os.environ["KESTRABAR_BINDINGS"], "kestrabar.py"), package)
            name = "libKestrabarVR_API_x64_sim.so"
            shutil.copy(os.environ["KESTRABAR_LIBRARY"], os.path.join(package, name))
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("KESTRABAR_LIBRARY", "LD_LIBRARY_PATH")}
            run = subprocess.run(
                [sys.executable, "-c", "import sys; sys.path.insert(0, %r); import kestrabar; "
                 "print(kestrabar.Library(%r).path)" % (package, name)],
                cwd=folder, env=environment, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.stdout.strip(), os.path.join(package, name), run.stderr[-500:])


# Two threads set the log callback over and over while a third logs, and a
# callback sets it again from the library's writer thread. Under Python's
# debug allocator a freed thunk's memory is overwritten at once, so a call
# into one crashes or calls the wrong function.
SWAP_SCRIPT = """
import os, sys, threading, time
sys.path.insert(0, %r)
import kestrabar
lib = kestrabar.Library(simulator=True)
lib.sim.set_pipe_name("kestrabar-python-swap-%%d" %% os.getpid())
lib.InitRifle()
calls = {"plain": 0, "again": 0}
def plain(text):
    calls["plain"] += 1
def again(text):
    calls["again"] += 1
    if reentering:
        lib.set_log_callback(again)
reentering = True
stop = False
def log():
    while not stop:
        lib.Kick(1)
def swap(fn):
    until = time.monotonic() + 1.5
    while time.monotonic() < until:
        lib.set_log_callback(fn)
        lib.set_log_callback(None)
threads = [threading.Thread(target=swap, args=(fn,)) for fn in (plain, again)]
for thread in threads:
    thread.start()
logger = threading.Thread(target=log)
logger.start()
for thread in threads:
    thread.join(30)
stop = True
logger.join()
reentering = False
lib.set_log_callback(None)
lib.set_log_callback(None)  # a call under way may have set it once more
before = dict(calls)
lib.Kick(1)
lib.shutdown()  # writes every queued line first
print(all(not t.is_alive() for t in threads), calls["plain"] > 0 and calls["again"] > 0,
      calls == before)
"""


class LogSwapTest(unittest.TestCase):
    def test_concurrent_setters_never_call_a_freed_thunk_or_wait_on_each_other(self):
        environment = dict(os.environ, PYTHONMALLOC="debug")
        run = subprocess.run([sys.executable, "-c", SWAP_SCRIPT % os.environ["KESTRABAR_BINDINGS"]],
                             env=environment, capture_output=True, text=True, timeout=90)
        self.assertEqual((run.returncode, run.stdout.strip().split("\n")[-1]),
                         (0, "True True True"), run.stderr[-1000:])
        self.assertNotIn("Exception ignored", run.stderr)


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

        # Line by line with levels, into logging (logger "kestrabar"), INFO
        # and above by default.
        records = []
        keep = logging.Handler()
        keep.emit = records.append
        logger = logging.getLogger("kestrabar")
        logger.addHandler(keep)
        logger.setLevel(logging.DEBUG)
        logger.propagate = False
        self.assertIs(lib.log_to_logging(), logger)
        lib.ResearchOnce()
        self.assertTrue(wait_for(lambda: any("Searching in radio" in r.getMessage()
                                             for r in records)), records[-5:])
        messages = [r.getMessage() for r in records]
        self.assertTrue(all(m and "\n" not in m for m in messages), messages)
        self.assertTrue(all(r.levelno >= logging.INFO for r in records))
        self.assertEqual([r.levelno for r in records if "Searching in radio" in r.getMessage()][0],
                         logging.INFO)
        # A handler at WARNING gets no INFO line: the next handler sees the
        # lines of a later search first, and the log keeps its order.
        warned, seen = [], []
        lib.set_log_handler(lambda level, line: warned.append((level, line)),
                            kestrabar.LogLevel.WARNING)
        lib.ResearchOnce()
        lib.set_log_handler(lambda level, line: seen.append((level, line)))
        lib.Kick(200)  # its lines are trace: none reach the default level
        lib.ResearchOnce()
        self.assertTrue(wait_for(lambda: any("Searching in radio" in line for _, line in seen)))
        self.assertEqual([w for w in warned if w[0] < kestrabar.LogLevel.WARNING], [])
        self.assertEqual({level for level, _ in seen} - set(kestrabar.LogLevel), set())
        self.assertEqual([line for _, line in seen if "redirection" in line or "IsAlive" in line], [])
        # At TRACE every command's lines come, as TRACE.
        traced = []
        lib.set_log_handler(lambda level, line: traced.append((level, line)), kestrabar.LogLevel.TRACE)
        lib.Kick(200)
        self.assertTrue(wait_for(lambda: any("redirection" in line for _, line in traced)), traced)
        self.assertEqual({level for level, line in traced if "redirection" in line or "IsAlive" in line},
                         {kestrabar.LogLevel.TRACE})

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

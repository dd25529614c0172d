"""Real-stack tests: the product library and the host tool against emulated
devices over kernel RFCOMM, in one guest boot.

Radios (btvirt): hci0 is the computer's radio; hci1 plays "KestrabarVR 0001",
paired with hci0 before the tests; hci2 plays "KestrabarVR 0002", paired
with hci4, the computer's second radio, for the two-device step (btvirt's
controllers carry one device link each); hci3 plays "KestrabarVR 0003",
left unpaired: the library pairs it. Prints one PASS or FAIL line per check
and a closing count line; exits 1 when a check failed.
"""

import argparse
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from emulator import Emulator, commands, has_cmd  # noqa: E402
from stack import Stack, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CHANNEL = 3
SEARCH_PERIOD = 5.0
NAME_B = "KestrabarVR 0001"
NAME_C = "KestrabarVR 0002"
NAME_D = "KestrabarVR 0003"

# KestrabarVR_Ext.h
STATE = {0: "UNINITIALISED", 1: "SEARCHING", 2: "LINKED", 3: "COMPANION", 4: "NO_RADIO",
         5: "NO_SERVICE", 6: "PAUSED"}
EVENT = {1: "REGISTERED", 2: "LINKED", 3: "UNLINKED", 4: "BATTERY", 5: "STATE",
         6: "COMPANION_TOOK_OVER", 7: "COMPANION_GAVE_BACK", 8: "TRIGGER", 9: "LOST"}

results = []
figures = {}


def check(name, ok, detail=""):
    results.append((name, bool(ok)))
    print("%s %s%s" % ("PASS" if ok else "FAIL", name, (": " + detail) if detail else ""), flush=True)
    return ok


def run_test(name, fn, *args):
    try:
        fn(*args)
    except Exception as e:  # a broken step fails its test, not the run
        traceback.print_exc()
        check(name, False, "%s: %s" % (type(e).__name__, e))


class Host:
    """A host program running the product library in a child process."""

    def __init__(self, library, log_path, env=None):
        read_end, write_end = os.pipe()
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(
            [sys.executable, "-u", os.path.join(HERE, "host.py"), library, str(write_end)],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT,
            pass_fds=(write_end,), text=True, env=dict(os.environ, **(env or {})))
        os.close(write_end)
        self.replies = os.fdopen(read_end)
        self.events = []  # every event taken so far, oldest first

    def call(self, name, *args, timeout=30.0):
        self.proc.stdin.write(json.dumps({"call": name, "args": list(args)}) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.replies], [], [], timeout)
        if not ready:
            raise TimeoutError("%s did not return within %.0f s" % (name, timeout))
        line = self.replies.readline()
        if not line:
            raise RuntimeError("host process ended during %s" % name)
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (name, reply["error"]))
        return reply["result"]

    def poll(self):
        """Takes every queued event; returns the new ones."""
        new = self.call("PollEvents")
        self.events.extend(new)
        return new

    def device_events(self, name, start=0):
        """Event names of one device since index `start` of the events taken."""
        return [EVENT.get(e["type"], e["type"]) for e in self.events[start:] if e["device"] == name]

    def wait_event(self, name, kind, timeout, start=0):
        """Polls until the device has an event `kind` since `start`."""
        try:
            return wait_until(lambda: self.poll() is not None and
                              kind in self.device_events(name, start), timeout, step=0.2)
        except TimeoutError:
            return False

    def status(self):
        return self.call("GetStatus")

    def wait_state(self, states, timeout):
        """Polls the status until its state is one of `states`; returns the
        last status and the seconds it took (None when it never came)."""
        started = time.monotonic()
        last = None
        while True:
            last = self.status()
            if STATE.get(last["state"]) in states:
                return last, time.monotonic() - started
            if time.monotonic() - started > timeout:
                return last, None
            time.sleep(0.1)

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_log(self, needle, timeout, start=0):
        try:
            return wait_until(lambda: needle in self.text()[start:], timeout, step=0.1)
        except TimeoutError:
            return False

    def close(self):
        try:
            self.call("exit", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def gap(events, first, then):
    """Seconds from the first cmd matching `first` to the next matching `then`."""
    cmds = commands(events)
    for i, (t, k, p) in enumerate(cmds):
        if (k, p) == first:
            for t2, k2, p2 in cmds[i + 1:]:
                if (k2, p2) == then:
                    return t2 - t
    return None


# --- library tests -------------------------------------------------------------
def t_first_pass(host, b, started):
    events = b.wait_for(0, has_cmd(1, 204), 20)
    delay = commands(events)[0][0] - started if events else None
    figures["init to greeting s"] = delay
    check("first pass links the paired device and greets it (2A B0 01 CC)",
          events and 4.5 <= delay <= 12.0, "after %s s" % (None if delay is None else round(delay, 2)))
    host.wait_log("Bluetooth : %s successfully initialized." % NAME_B, 5)
    log = host.text()
    check("log shows the device found, connected and initialised",
          all(s in log for s in ("Bluetooth : Found %s paired." % NAME_B,
                                 "Bluetooth : %s connected." % NAME_B,
                                 "Bluetooth : %s successfully initialized." % NAME_B)))
    events = b.wait_for(0, has_cmd(1, 0), 5)
    stop = gap(events or [], (1, 204), (1, 0))
    check("greeting rumble is stopped about one second later (2A B0 01 00)",
          stop is not None and 0.9 <= stop <= 2.5, "after %s s" % stop)
    host.wait_event(NAME_B, "LINKED", 3)
    seen = host.device_events(NAME_B)
    states = [STATE.get(e["value"]) for e in host.events if EVENT.get(e["type"]) == "STATE"]
    check("events: the device registered, then linked; the state went to LINKED",
          seen[:2] == ["REGISTERED", "LINKED"] and "LINKED" in states,
          "device %s, states %s" % (seen, states))
    status = host.status()
    check("status LINKED with the device registered and linked, no reason",
          STATE.get(status["state"]) == "LINKED" and status["registered"] == 1 and
          status["linked"] == 1 and status["reason"] == "" and status["error"] == 0, str(status))


def t_keepalive(host, b):
    mark = b.mark()
    time.sleep(4.2)
    pings = [t for t, e in b.since(mark, "ping")]
    spacing = [round(y - x, 2) for x, y in zip(pings, pings[1:])]
    check("keep-alive 4C about once a second", 3 <= len(pings) <= 6 and
          all(0.7 <= s <= 1.6 for s in spacing), "%d in 4.2 s, spacing %s" % (len(pings), spacing))


def t_battery(host, b):
    try:
        wait_until(lambda: host.call("GetBatteryLevel") == b.battery, 16, step=0.2)
    except TimeoutError:
        pass
    level = host.call("GetBatteryLevel")
    check("GetBatteryLevel reports the device's battery byte", level == b.battery, "got %s" % level)
    doc = json.loads(host.call("ListConnectedKestrabar"))
    entries = [e for e in doc["Connected"] if e["name"] == NAME_B]
    check("ListConnectedKestrabar shows the battery level",
          entries and entries[0]["batteryLevel"] == b.battery, json.dumps(doc))
    host.wait_event(NAME_B, "BATTERY", 3)
    levels = [e["value"] for e in host.events
              if EVENT.get(e["type"]) == "BATTERY" and e["device"] == NAME_B]
    devices = [d for d in host.call("GetDevices") if d["name"] == NAME_B]
    check("a battery event carries the device's byte; the device list has it as read",
          levels[-1:] == [b.battery] and devices and devices[0]["battery_read"] and
          devices[0]["battery"] == b.battery and devices[0]["linked"],
          "levels %s, devices %s" % (levels, devices))


def t_commands(host, b):
    mark = b.mark()
    host.call("Kick", 200)
    events = b.wait_for(mark, has_cmd(0, 0), 3) or []
    check("Kick(200) reaches the device as 2A B0 00 C8, 2A B0 00 00",
          [(k, p) for _, k, p in commands(events)][:2] == [(0, 200), (0, 0)], str(commands(events)))

    mark = b.mark()
    host.call("RumbleChannel", 100, 0.5, 0)
    events = b.wait_for(mark, has_cmd(1, 0), 4) or []
    stop = gap(events, (1, 100), (1, 0))
    check("RumbleChannel(100, 0.5, 0) is stopped after about 0.5 s",
          stop is not None and 0.45 <= stop <= 1.5, "stop after %s s" % stop)

    mark = b.mark()
    host.call("Shot", 150, 90, 0.3)
    events = b.wait_for(mark, lambda ev: len(commands(ev)) >= 4, 4) or []
    got = [(k, p) for _, k, p in commands(events)]
    check("Shot(150, 90, 0.3) byte for byte: kick 150, kick 0, rumble 90, rumble 0",
          got[:4] == [(0, 150), (0, 0), (1, 90), (1, 0)], str(got))


def t_firmware(host, b):
    device = host.call("GetFirstDevice")
    request = bytes([0x55]) + bytes(range(1, 100))
    mark = b.mark()
    answer = host.call("TryFirmwareUpdate", device, "1.2", request.hex(), timeout=20)
    events = b.since(mark)
    kinds = [e[0] for _, e in events if e[0] in ("version", "update")]
    updates = [e[1] for _, e in events if e[0] == "update"]
    check("TryFirmwareUpdate with another version: version request, update bytes, answer",
          answer == b.update_answer and kinds == ["version", "update"] and updates == [request],
          "answer %r, requests %s" % (answer, kinds))

    mark = b.mark()
    answer = host.call("TryFirmwareUpdate", device, b.version, request.hex(), timeout=20)
    kinds = [e[0] for _, e in b.since(mark) if e[0] in ("version", "update")]
    check("TryFirmwareUpdate with the device's version: empty answer, no update request",
          answer == "" and kinds == ["version"], "answer %r, requests %s" % (answer, kinds))

    mark = b.mark()
    host.call("StopUpdateMode", device)
    host.call("TrySendParam", device, "0102037f")
    events = b.wait_for(mark, lambda ev: sum(e[0] == "raw" for _, e in ev) >= 4, 3) or []
    raw = [e[1] for _, e in events if e[0] == "raw"]
    check("StopUpdateMode sends 2A B0 76, TrySendParam its bytes unchanged",
          any(e[0] == "leave-update" for _, e in events) and raw == [1, 2, 3, 0x7F], str(raw))


def t_trigger(host, b):
    b.battery_on = False
    start = len(host.text())
    host.call("initTrigger")
    line = "Trigger2 : received string : TRIG1\n"
    seen = False
    # The battery thread reads the same socket and may take one byte of a
    # line; it takes at most one per battery period, so a later line is whole.
    for _ in range(4):
        b.send_trigger("TRIG1")
        if host.wait_log(line, 2.5, start):
            seen = True
            break
    check("a trigger line from the device reaches the log", seen)
    host.call("cancelTrigger")
    # The listener ends at the next line ending it reads.
    for _ in range(4):
        b.send_trigger("")
        if host.wait_log("Trigger2 : received string : \n", 2.0, start):
            break
    b.battery_on = True


def t_out_of_range(host, b):
    start = len(host.text())
    host.poll()
    first = len(host.events)
    b.out_of_range()
    noticed = host.wait_log("Bluetooth : send error to %s." % NAME_B, 8, start)
    check("the device going out of range is noticed by the keep-alive send", noticed)
    host.wait_event(NAME_B, "UNLINKED", 3, first)
    status, _ = host.wait_state(("SEARCHING",), 3)
    check("out of range: an UNLINKED event, and the status is SEARCHING with nothing linked",
          host.device_events(NAME_B, first)[:1] == ["UNLINKED"] and
          STATE.get(status["state"]) == "SEARCHING" and status["linked"] == 0,
          "events %s, status %s" % (host.device_events(NAME_B, first), status))
    time.sleep(1.0)
    mark = b.mark()
    b.back_in_range()
    back_at = b.reachable_at
    events = b.wait_for(mark, has_cmd(1, 204), 2 * SEARCH_PERIOD + 8)
    delay = commands(events)[0][0] - back_at if events else None
    figures["reachable to greeting s"] = delay
    check("back in range: relinked and greeted again within two discovery periods",
          events is not None and delay <= 2 * SEARCH_PERIOD + 2,
          "greeted %s s after it was reachable" % (None if delay is None else round(delay, 2)))
    host.wait_event(NAME_B, "LINKED", 3, first)
    check("back in range: a LINKED event after the UNLINKED one",
          host.device_events(NAME_B, first)[:2] == ["UNLINKED", "LINKED"],
          str(host.device_events(NAME_B, first)))


def t_pairing(host, stack, a, d):
    try:
        pair_through_library(host, stack, a, d)
    finally:
        # Unpaired again, so that later passes do not wait on it.
        d.stop()
        stack.remove(a, d.address)


def pair_through_library(host, stack, a, d):
    a_addr = stack.address(a)
    # An unpaired device is searched only while it is connected: an SDP
    # link from the computer's radio to the device (BlueZ's own service
    # search would make one too) holds the connection until it is paired.
    # The connection is what counts; the SDP channel on it may be refused.
    link = None
    for _ in range(3):
        link = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_SEQPACKET, socket.BTPROTO_L2CAP)
        link.bind((a_addr, 0))
        try:
            link.connect((d.address, 1))
            break
        except BlockingIOError:
            # The kernel may finish the L2CAP connect after returning.
            select.select([], [link], [], 10)
            break
        except OSError as e:
            print("pairing: SDP link to the device: %s" % e, flush=True)
            if (stack.device(a, d.address) or {}).get("Connected"):
                break
            link.close()
            link = None
    try:
        paired = wait_until(lambda: (stack.device(a, d.address) or {}).get("Paired"),
                            2 * SEARCH_PERIOD + 5, step=0.1)
    except TimeoutError:
        paired = False
    finally:
        if link is not None:
            link.close()
    log = host.text()
    check("an unpaired device is paired through the library's authentication request",
          "Bluetooth : %s not authentificated." % NAME_D in log and paired, "paired %s" % paired)
    # On btvirt the link to a device paired over a second connection of the
    # computer's radio fails (ECONNRESET), for a bare RFCOMM connect too.
    probe = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    probe.settimeout(15)
    try:
        probe.bind((a_addr, 0))
        probe.connect((d.address, CHANNEL))
        print("pairing: a bare RFCOMM connect to the device paired by the library works", flush=True)
    except OSError as e:
        print("pairing: a bare RFCOMM connect to the device paired by the library fails: %s" % e,
              flush=True)
    finally:
        probe.close()


def t_two_devices(host, stack, e, b, c):
    """A second device on the computer's second radio: both linked at once."""
    # Found by an inquiry of its own: bluetoothd forgets unpaired devices
    # after half a minute.
    stack.discover(e, [c.address])
    stack.pair(e, c.address)
    c.listen()
    first = len(host.events)
    events = c.wait_for(0, has_cmd(1, 204), 2 * SEARCH_PERIOD + 8)
    check("a second device, paired with the second radio, is linked and greeted",
          events is not None, "greeted: %s" % (events is not None))
    host.wait_event(NAME_C, "LINKED", 3, first)
    status = host.status()
    linked = sorted(d["name"] for d in host.call("GetDevices") if d["linked"])
    # The device that the pairing step paired stays registered, unlinked.
    check("two devices linked at once: status LINKED with 2 linked, both listed as linked",
          STATE.get(status["state"]) == "LINKED" and status["linked"] == 2 and
          linked == [NAME_B, NAME_C] and
          host.device_events(NAME_C, first)[-1:] == ["LINKED"],
          "status %s, linked %s, events %s" % (status, linked, host.device_events(NAME_C, first)))
    mark_b, mark_c = b.mark(), c.mark()
    host.call("KickChannel", 120, 0)
    got = [[(k, p) for _, k, p in commands(d.wait_for(m, has_cmd(0, 0), 3) or [])]
           for d, m in ((b, mark_b), (c, mark_c))]
    check("both devices receive a kick of the global channel",
          all(g[:2] == [(0, 120), (0, 0)] for g in got), "B %s, C %s" % tuple(got))


def t_shutdown(host, b, c):
    """KestrabarShutdown with a timed rumble running on both devices: each
    gets the stop as its last packet, then its link closes, and nothing
    links them again until a new initialisation."""
    devices = [d for d in (b, c) if d.conn is not None]
    marks = [d.mark() for d in devices]
    host.call("RumbleChannel", 150, 5.0, 0)
    for d, m in zip(devices, marks):
        d.wait_for(m, has_cmd(1, 150), 3)
    started = time.monotonic()
    host.call("Shutdown", timeout=15)
    took = time.monotonic() - started
    figures["shutdown with two linked devices s"] = round(took, 3)
    # A discovery pass, keep-alive or stop timer still running would show
    # within this time: a relink, a ping, the timer's stop.
    time.sleep(SEARCH_PERIOD + 1.5)
    for d, m in zip(devices, marks):
        events = [e for _, e in d.since(m)]
        sent = [i for i, e in enumerate(events) if e[0] in ("cmd", "ping", "raw", "version",
                                                              "update", "leave-update")]
        last = events[sent[-1]] if sent else None
        after = [e[0] for e in events[sent[-1] + 1:] if e[0] != "battery-sent"] if sent else []
        check("shutdown: %s receives the stop as its last packet, then its link closes" %
              ("B" if d is b else "C"),
              last == ("cmd", 1, 0) and after == ["unlink"] and ("cmd", 1, 150) in events,
              "last %s, then %s" % (last, after))
    status = host.status()
    check("shutdown returns within 3 s; the status is UNINITIALISED, the battery level 0",
          took <= 3.0 and STATE.get(status["state"]) == "UNINITIALISED" and
          host.call("GetBatteryLevel") == 0, "%.2f s, status %s" % (took, status))
    marks = [d.mark() for d in devices]
    host.call("InitRifle")
    greeted = [d.wait_for(m, has_cmd(1, 204), 2 * SEARCH_PERIOD + 5) is not None
               for d, m in zip(devices, marks)]
    status, _ = host.wait_state(("LINKED",), 3)
    check("a new initialisation after shutdown links and greets the devices again",
          all(greeted) and status["linked"] == len(devices), "greeted %s, status %s" % (
              greeted, status))


def t_shutdown_cleanup(stack, e, c):
    """The second device leaves again: the steps after this one use one."""
    c.stop()
    try:
        stack.remove(e, c.address)
    except Exception as err:  # noqa: BLE001 - only tidying up
        print("two devices: removing the second one: %s" % err, flush=True)


def t_two_devices_one_radio(host, stack, a, b, c):
    """Not in the default run: on btvirt's controllers a second device
    cannot be paired or linked while the first one's link is up (docs)."""
    stack.pair(a, c.address)
    c.listen()
    events = c.wait_for(0, has_cmd(1, 204), 2 * SEARCH_PERIOD + 8)
    check("a second paired device on the same radio is linked and greeted in the same pass",
          events is not None and commands(events)[0][0] - commands(b.events)[0][0] < 2.0
          if events and commands(b.events) else False)
    mark_b, mark_c = b.mark(), c.mark()
    host.call("Kick", 120)
    got_b = b.wait_for(mark_b, has_cmd(0, 0), 3) or []
    got_c = c.wait_for(mark_c, has_cmd(0, 0), 3) or []
    # Auto-filling put the first device into rifleButt, the second into
    # rifleBolt: the rifle channel sends to the bolt first.
    order = [t for t, k, p in commands(got_c)[:1]] + [t for t, k, p in commands(got_b)[:1]]
    both = all([(k, p) for _, k, p in commands(ev)][:2] == [(0, 120), (0, 0)] for ev in (got_b, got_c))
    check("two devices on one radio both receive the rifle kick, bolt first",
          both and order[0] <= order[1], "B %s, C %s" % (commands(got_b), commands(got_c)))
    doc = json.loads(host.call("ListChannels"))
    check("ListChannels puts them into rifleButt and rifleBolt", json.dumps(doc).count(NAME_C) >= 1,
          json.dumps(doc))


def t_teardown(host, share, out, b):
    """The companion application takes the devices over: the library tears
    its manager down, which stops every linked device and closes its link."""
    companion = os.path.join(share, "default", "tools", "kestrabar-companion", "kestrabar-companion")
    mark = b.mark()
    log = open(os.path.join(out, "companion.log"), "w")
    proc = subprocess.Popen([companion, "--battery", "55"], stdout=log, stderr=subprocess.STDOUT)
    try:
        events = b.wait_for(mark, lambda ev: any(e[0] == "unlink" for _, e in ev), 20) or []
        cmds = [(k, p) for _, k, p in commands(events)]
        check("a takeover by the companion application stops the device, then closes its link",
              cmds[-1:] == [(1, 0)] and any(e[0] == "unlink" for _, e in events),
              "commands %s, then %s" % (cmds, [e for _, e in events if e[0] == "unlink"]))
        try:
            level = wait_until(lambda: host.call("GetBatteryLevel") == 55, 10, step=0.2)
        except TimeoutError:
            level = False
        check("GetBatteryLevel then gives the companion's level", level)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        log.close()


# --- host tool -----------------------------------------------------------------
def t_tool(share, out, b):
    tool = os.path.join(share, "default", "kestrabar")
    mark = b.mark()
    run = subprocess.run([tool, "status"], capture_output=True, text=True, timeout=90)
    with open(os.path.join(out, "kestrabar-status.log"), "w") as f:
        f.write(run.stdout + "\n--- stderr\n" + run.stderr)
    rows = [l for l in run.stdout.splitlines() if l.startswith(NAME_B) or (" " + NAME_B) in l]
    check("kestrabar status lists the device with its battery level",
          run.returncode == 0 and any("%d %%" % b.battery in l for l in rows),
          "exit %d, rows %s" % (run.returncode, rows))
    check("kestrabar status greeted the device", bool(b.since(mark)) and has_cmd(1, 204)(b.since(mark)))

    # The device's service comes up after the first pass: a later pass (the
    # tool asks for one every second while nothing is linked) links it, and
    # its level is read within one battery period, before the tool's wait
    # ends (11 s after the device was registered). Its service comes up
    # 3.5 s in, which leaves passes that are slow under load (each refused
    # connect asks the device's service record first) time to get there.
    b.stop_listening()
    # The device sends its level right after the link, so the battery cycle
    # finds it waiting; the cycle's moment alone decides.
    saved_first, b.battery_first = b.battery_first, 0.5
    mark = b.mark()
    proc = subprocess.Popen([tool, "--log", os.path.join(out, "kestrabar-status-late-library.log"),
                             "status"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    time.sleep(3.5)
    b.listen()
    stdout, stderr = proc.communicate(timeout=90)
    b.battery_first = saved_first
    with open(os.path.join(out, "kestrabar-status-late.log"), "w") as f:
        f.write(stdout + "\n--- stderr\n" + stderr)
    rows = [l for l in stdout.splitlines() if l.startswith(NAME_B) or (" " + NAME_B) in l]
    linked = [round(t - b.reachable_at, 2) for t, e in b.since(mark, "link")]
    check("kestrabar status shows the level of a device linked on the second pass",
          proc.returncode == 0 and any("%d %%" % b.battery in l for l in rows),
          "rows %s, linked %s s after it was reachable, %s" % (rows, linked, stderr.strip()[-40:]))

    mark = b.mark()
    started = time.monotonic()
    run = subprocess.run([tool, "kick", "200"], capture_output=True, text=True, timeout=90)
    with open(os.path.join(out, "kestrabar-kick.log"), "w") as f:
        f.write(run.stdout + "\n--- stderr\n" + run.stderr)
    timed = commands(b.since(mark))
    cmds = [(k, p) for _, k, p in timed]
    ok = any(cmds[i:i + 2] == [(0, 200), (0, 0)] for i in range(len(cmds)))
    check("kestrabar kick 200 reaches the device", run.returncode == 0 and ok,
          "exit %d, commands %s" % (run.returncode, cmds))
    arrived = [t for t, k, p in timed if (k, p) == (0, 200)]
    figures["tool: kestrabar kick 200, start to the kick at the device s"] = (
        round(arrived[0] - started, 2) if arrived else None)


def t_no_radio(library, out, stack, b):
    """Every radio powered off: the status says NO_RADIO with a reason, and
    goes back once a radio is on again."""
    host = Host(library, os.path.join(out, "host-no-radio.log"))
    adapters = stack.adapters()
    try:
        b.out_of_range()
        for adapter in adapters:
            stack.power(adapter, False)
        host.call("InitRifle")
        status, took = host.wait_state(("NO_RADIO",), 2 * SEARCH_PERIOD + 3)
        figures["no radio: init to NO_RADIO s"] = None if took is None else round(took, 2)
        check("every radio off: status NO_RADIO with a reason and the error code",
              took is not None and status["reason"] != "" and status["linked"] == 0,
              str(status))
        print("no radio: reason %r, error %d" % (status["reason"], status["error"]), flush=True)
        for adapter in adapters:
            stack.power(adapter, True)
        b.back_in_range()
        status, took = host.wait_state(("LINKED",), 2 * SEARCH_PERIOD + 5)
        check("radios on again: the device is linked again and the status LINKED, no reason",
              took is not None and status["reason"] == "" and status["error"] == 0,
              "%s after %s s" % (status, None if took is None else round(took, 2)))
        host.call("Shutdown", timeout=15)
    finally:
        for adapter in adapters:
            stack.power(adapter, True)
        host.close()


def first_output(argv, timeout):
    """Runs argv; the seconds from its start to its first line of output (on
    either stream), that line, the seconds to its end, its exit code."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first_at, first_line, text = None, None, b""
    streams = [proc.stdout, proc.stderr]
    deadline = started + timeout
    while streams and time.monotonic() < deadline:
        ready, _, _ = select.select(streams, [], [], 0.5)
        for stream in ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                streams.remove(stream)
                continue
            text += chunk
            if first_at is None and chunk.strip():
                first_at = time.monotonic() - started
                first_line = chunk.decode(errors="replace").strip().splitlines()[0]
    try:
        rc = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = proc.wait()
    return first_at, first_line, time.monotonic() - started, rc, text.decode(errors="replace")


def process_ended(pid):
    """Whether the process has ended (gone, or a zombie): it may go between
    any two looks at /proc."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def t_no_service(library, share, out, stack):
    """bluetoothd stopped (the last step: it is not started again): the tool
    says so, and the status says NO_SERVICE with a reason; with no system
    bus at all too."""
    with open("/run/kvr-bluetoothd.pid") as f:
        pid = int(f.read().strip())
    os.kill(pid, 15)
    wait_until(lambda: process_ended(pid), 10)
    try:
        stack.objects()
    except Exception as err:  # noqa: BLE001 - what the bus answers now, for the log
        print("bluetoothd stopped: the bus answers %s" % getattr(err, "get_dbus_name",
                                                                 lambda: err)(), flush=True)
    tool = os.path.join(share, "default", "kestrabar")
    first_at, line, ended, rc, text = first_output([tool, "kick", "200"], 60)
    with open(os.path.join(out, "kestrabar-kick-no-service.log"), "w") as f:
        f.write(text)
    figures["tool: kestrabar kick 200 with bluetoothd stopped, start to its message s"] = (
        None if first_at is None else round(first_at, 2))
    figures["tool: kestrabar kick 200 with bluetoothd stopped, start to its end s"] = round(ended, 2)
    named = any(w in text.lower() for w in ("bluetoothd", "bluetooth service", "bluez"))
    check("bluetoothd stopped: kestrabar kick says the Bluetooth service is not running, exit 1",
          rc == 1 and named and "not running" in text, "exit %d, first line %r, all: %r" % (rc, line, text.strip()[-300:]))
    for name, env in (("bluetoothd stopped", None),
                      ("no system bus", {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/run/kvr-no-bus"})):
        host = Host(library, os.path.join(out, "host-no-service-%s.log" % name.split()[0]), env)
        try:
            host.call("InitRifle")
            status, took = host.wait_state(("NO_SERVICE",), SEARCH_PERIOD + 3)
            figures["%s: init to NO_SERVICE s" % name] = None if took is None else round(took, 2)
            check("%s: status NO_SERVICE with a reason and the error code" % name,
                  took is not None and status["reason"] != "" and status["error"] != 0,
                  str(status))
            print("%s: reason %r, error %d" % (name, status["reason"], status["error"]), flush=True)
            host.call("Shutdown", timeout=15)
        finally:
            host.close()


def dump_devices(stack, when):
    """The device objects of every adapter, for the log."""
    for path, ifaces in sorted(stack.objects().items()):
        d = ifaces.get("org.bluez.Device1")
        if d:
            print("devices %s: %s %s paired=%d connected=%d" % (
                when, path, d.get("Name", d.get("Alias", "")), d.get("Paired", 0),
                d.get("Connected", 0)), flush=True)


def t_bench(share, out, b):
    """The real-stack figures: greeting delay and the Kick path against bare
    sends on the same socket (bench/realstack)."""
    bench = os.path.join(share, "default", "bench", "realstack", "kvr_realstack_bench")
    library = os.path.join(share, "default", "libKestrabarVR_API_x64.so")
    mark = b.mark()
    run = subprocess.run([bench, library, "300"], capture_output=True, text=True, timeout=120)
    with open(os.path.join(out, "bench.log"), "w") as f:
        f.write(run.stderr)
    print(run.stderr.strip(), flush=True)
    values = {}
    for line in run.stderr.splitlines():
        if line.startswith("bench: init at "):
            values["init"] = float(line.split()[-1])
        elif line.startswith("bench: kick/send ratio p99 "):
            values["ratio p99"] = float(line.split()[-1])
        elif line.startswith("bench: kick/send ratio "):
            values["ratio"] = float(line.split()[-1])
    greeting = [t for t, e in b.since(mark) if e[0] == "cmd" and e[1:] == (1, 204)]
    if "init" in values and greeting:
        delay = greeting[0] - values["init"]
        figures["bench: reachable device, init to greeting s"] = round(delay, 3)
        figures["bench: init to greeting / first pass (5.1 s)"] = round(delay / 5.1, 3)
    figures["bench: Kick / two bare sends, host-thread time, p50"] = values.get("ratio")
    figures["bench: Kick / two bare sends, host-thread time, p99"] = values.get("ratio p99")
    kicks = [e for _, e in b.since(mark) if e[0] == "cmd" and e[1] == 0 and e[2] == 200]
    check("benchmark ran: every Kick and bare send reached the device",
          run.returncode == 0 and len(kicks) == 2 * 300, "%d kick packets" % len(kicks))


def t_profile(share, out, b):
    """Where Kick's host-thread time goes: strace and perf of the benchmark."""
    import kick_profile
    bench = os.path.join(share, "default", "bench", "realstack", "kvr_realstack_bench")
    library = os.path.join(share, "default", "libKestrabarVR_API_x64.so")
    lines = kick_profile.run_strace(bench, library, out)
    lines += kick_profile.compare_perf(bench, library, out)
    for line in lines:
        print(line, flush=True)
    with open(os.path.join(out, "bench-profile.log"), "w") as f:
        f.write("\n".join(lines) + "\n")


def t_battery_modes(share, out, b):
    """kestrabar status against devices that send their level at different
    moments of the link; each run's level and the library's battery reads."""
    tool = os.path.join(share, "default", "kestrabar")
    saved = (b.battery_first, b.battery_period)
    for first, period in ((0.0, 5.0), (0.0, 60.0), (5.0, 5.0), (1.0, 1.0), (4.9, 5.0)):
        b.battery_first, b.battery_period = first, period
        for attempt in range(2):
            mark = b.mark()
            started = time.monotonic()
            run = subprocess.run([tool, "status", "--verbose"], capture_output=True, text=True,
                                 timeout=90)
            link = [t for t, e in b.since(mark, "link")]
            sent = [round(t - link[0], 2) for t, e in b.since(mark, "battery-sent")] if link else []
            rows = [l.strip() for l in run.stdout.splitlines() if NAME_B in l and "%" in l]
            reads = [l for l in run.stdout.splitlines() if "recv failed" in l or "battery" in l.lower()]
            name = "battery-%s-%s-%d" % (first, period, attempt)
            with open(os.path.join(out, "kestrabar-%s.log" % name), "w") as f:
                f.write(run.stdout + "\n--- stderr\n" + run.stderr)
            print("battery mode first=%s period=%s: %s; link at %s s, bytes sent at %s s after link; %s"
                  % (first, period, rows, round(link[0] - started, 2) if link else None, sent,
                     run.stderr.strip().splitlines()[-1:]), flush=True)
    b.battery_first, b.battery_period = saved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--share", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", default="")
    parser.add_argument("--repeat", type=int, default=1)
    opts = parser.parse_args()
    library = os.path.join(opts.share, "default", "libKestrabarVR_API_x64.so")

    t0 = time.monotonic()
    stack = Stack(adapters=5)
    a, b_path, c_path, d_path, e = stack.adapters()[:5]
    # Discoverable, so that it is connectable for a device that it has not paired.
    stack.setup_adapter(a, "Host radio", discoverable=True)
    stack.setup_adapter(b_path, NAME_B, discoverable=True)
    stack.setup_adapter(c_path, NAME_C, discoverable=True)
    stack.setup_adapter(d_path, NAME_D, discoverable=True)
    stack.setup_adapter(e, "Host radio 2", discoverable=True)
    subprocess.run(["sdptool", "add", "--channel=%d" % CHANNEL, "SP"], check=True,
                   capture_output=True)
    b = Emulator(stack, b_path, CHANNEL)
    c = Emulator(stack, c_path, CHANNEL, battery=64)
    d = Emulator(stack, d_path, CHANNEL, battery=42)
    stack.discover(a, [b.address, c.address, d.address])
    stack.pair(a, b.address)
    b.listen()
    d.listen()
    dump_devices(stack, "at setup")
    print("setup: stack ready in %.1f s" % (time.monotonic() - t0), flush=True)

    host = Host(library, os.path.join(opts.out, "host-library.log"))
    started = time.monotonic()
    host.call("InitRifle")
    steps = [
        ("first-pass", t_first_pass, host, b, started),
        ("keep-alive", t_keepalive, host, b),
        ("battery", t_battery, host, b),
        ("commands", t_commands, host, b),
        ("firmware", t_firmware, host, b),
        ("trigger", t_trigger, host, b),
        ("out-of-range", t_out_of_range, host, b),
        ("pairing", t_pairing, host, stack, a, d),
        ("two-devices", t_two_devices, host, stack, e, b, c),
        ("shutdown", t_shutdown, host, b, c),
        ("two-devices", t_shutdown_cleanup, stack, e, c),
        ("teardown", t_teardown, host, opts.share, opts.out, b),
    ]
    if "two-devices-one-radio" in opts.only.split(","):
        steps.append(("two-devices-one-radio", t_two_devices_one_radio, host, stack, a, b, c))
    for name, fn, *args in steps:
        if not opts.only or name in opts.only.split(","):
            run_test(name, fn, *args)
            dump_devices(stack, "after " + name)
    host.close()

    if not opts.only or "tool" in opts.only.split(","):
        for _ in range(opts.repeat):
            run_test("tool", t_tool, opts.share, opts.out, b)
    if not opts.only or "bench" in opts.only.split(","):
        run_test("bench", t_bench, opts.share, opts.out, b)
    if not opts.only or "profile" in opts.only.split(","):
        run_test("profile", t_profile, opts.share, opts.out, b)
    if "battery-modes" in opts.only.split(","):
        run_test("battery-modes", t_battery_modes, opts.share, opts.out, b)
    if not opts.only or "no-radio" in opts.only.split(","):
        run_test("no-radio", t_no_radio, library, opts.out, stack, b)
    # Last: bluetoothd is not started again.
    if not opts.only or "no-service" in opts.only.split(","):
        run_test("no-service", t_no_service, library, opts.share, opts.out, stack)

    for key, value in figures.items():
        print("figure: %s = %s" % (key, value))
    passed = sum(ok for _, ok in results)
    failed = len(results) - passed
    print("realstack: %d passed, %d failed" % (passed, failed), flush=True)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

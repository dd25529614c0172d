"""The Windows product's own Bluetooth path under Wine: one scenario per run,
in a process and a prefix of its own (ctest runs them side by side).

  scenarios.py --template PREFIX --wine WINE              makes the template prefix
  scenarios.py NAME --wine WINE --bin BIN --double CPL --template PREFIX --work DIR

Each device is the real-stack suite's emulator (tests/realstack/guest/
emulator.py) on a loopback TCP port; the double of bthprops.cpl tells the
product about radios and devices from a scenario file and sends its RFCOMM
connect to that port. Every scenario checks the double's trace line that
says the product's socket and connect imports were patched. Prints one PASS
or FAIL line per check and "figure:" lines; exits 1 when a check failed."""

import argparse
import os
import re
import statistics
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "realstack", "guest"))
from emulator import Emulator, commands, has_cmd  # noqa: E402
from winhost import STATE, Prefix, WineHost, make_template, windows_path  # noqa: E402

RADIO_A = 0x001122330001
RADIO_B = 0x001122330002
DEVICE_BASE = 0x00A0B0C0D000
PASS_PERIOD = 5.0  # seconds between two discovery passes
FIRST_LINK = 12.0  # first pass at about 5.1 s after the start, with a margin
SERIAL = "Serial Port"


def name_of(i):
    return "KestrabarVR %04d" % i


class Run:
    """One scenario: its folder, prefix, devices, scenario file and game."""

    def __init__(self, opts, name):
        self.name = name
        self.folder = os.path.join(opts.work, name)
        os.makedirs(self.folder, exist_ok=True)
        self.scenario_path = os.path.join(self.folder, "scenario.txt")
        self.trace_path = os.path.join(self.folder, "trace.txt")
        for path in (self.scenario_path, self.trace_path):
            if os.path.exists(path):
                os.unlink(path)
        self.opts = opts
        self.double = opts.double
        self.prefix = None
        self.results = []
        self.figures = {}
        self.host = None
        self.radios = []
        self.devices = {}  # address -> device line fields
        self.emulators = {}  # address -> Emulator

    # --- the world the double shows ------------------------------------------
    def radio(self, address, name="Radio"):
        self.radios.append((address, name))

    def device(self, number, radio=RADIO_A, emulator=True, name=None, **fields):
        """A device of the scenario; with its emulator listening by default."""
        address = DEVICE_BASE + number
        device = dict(radio="%012X" % radio, address="%012X" % address, paired=1, remembered=1)
        device.update(fields)
        device["name"] = name or name_of(number)
        if emulator:
            kwargs = {"battery": 80 + number}
            em = Emulator.over_tcp(**kwargs)
            self.emulators[address] = em
            device["port"] = em.port
        self.devices[address] = device
        return self.emulators.get(address)

    def write_world(self):
        lines = ["radio address=%012X name=%s" % r for r in self.radios]
        for d in self.devices.values():
            fields = " ".join("%s=%s" % (k, v) for k, v in d.items() if k != "name")
            lines.append("device %s name=%s" % (fields, d["name"]))
        lines.extend(getattr(self, "extra_lines", []))
        partial = self.scenario_path + ".new"
        with open(partial, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(partial, self.scenario_path)

    # --- the game ---------------------------------------------------------------
    def start(self):
        self.prefix = Prefix(self.opts.wine, self.opts.template, self.folder, self.double)
        self.write_world()
        env = {"KVR_BTH_DOUBLE_SCENARIO": windows_path(self.scenario_path),
               "KVR_BTH_DOUBLE_TRACE": windows_path(self.trace_path)}
        self.host = WineHost(self.prefix, os.path.join(self.opts.bin, "bt_host.exe"),
                             os.path.join(self.opts.bin, "KestrabarVR_API_x64.dll"),
                             self.folder, env)
        self.started = time.monotonic()
        self.host.call("InitRifle")

    def trace(self):
        try:
            with open(self.trace_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def check(self, what, ok, detail=""):
        self.results.append((what, bool(ok)))
        print("%s %s: %s%s" % ("PASS" if ok else "FAIL", self.name, what,
                               (" (" + str(detail) + ")") if detail else ""), flush=True)
        return ok

    def close(self, request="quit"):
        code = self.host.finish(request) if self.host else None
        for em in self.emulators.values():
            em.stop()
        if self.prefix:
            self.prefix.close()
        return code


# --- helpers ---------------------------------------------------------------------
def greeted(em, mark=0, timeout=FIRST_LINK):
    """Time of the greeting 2A B0 01 CC at the device, or None."""
    events = em.wait_for(mark, has_cmd(1, 204), timeout)
    return commands(events)[-1][0] if events else None


def cmd_pairs(events):
    return [(k, p) for _, k, p in commands(events)]


def link_events(host, name, start):
    """The device's UNLINKED and LINKED events since `start`, in order."""
    return [e for e in host.device_events(name, start) if e in ("UNLINKED", "LINKED")]


def check_linked(run, em, number, timeout=FIRST_LINK):
    at = greeted(em, 0, timeout)
    run.check("%s linked and greeted (2A B0 01 CC)" % name_of(number), at is not None,
              "after %.2f s" % (at - run.started) if at else "never")
    return at


# --- scenarios ---------------------------------------------------------------------
def s_paired(run):
    """One paired device in range: the whole life of a link."""
    run.radio(RADIO_A, "Host radio")
    em = run.device(1)
    run.start()
    host = run.host
    at = check_linked(run, em, 1)
    run.figures["init to greeting s"] = round(at - run.started, 2) if at else None
    host.wait_log("Bluetooth : %s successfully initialized." % name_of(1), 3)
    log = host.text()
    for line in ("Bluetooth : Searching in radio number 0", "Bluetooth : Found %s paired.",
                 "Bluetooth : %s just registered in global channel.", "Bluetooth : Try connect %s.",
                 "Bluetooth : %s not connected.", "Bluetooth : %s connected.",
                 "Bluetooth : %s successfully initialized."):
        text = line % name_of(1) if "%s" in line else line
        run.check("log: " + text, text in log)
    events = em.wait_for(0, has_cmd(1, 0), 4) or []
    pairs = cmd_pairs(events)
    stop = None
    if (1, 204) in pairs and (1, 0) in pairs:
        times = commands(events)
        stop = times[pairs.index((1, 0))][0] - times[pairs.index((1, 204))][0]
    run.check("greeting stopped about a second later (2A B0 01 00)",
              stop is not None and 0.9 <= stop <= 2.5, stop)

    mark = em.mark()
    time.sleep(3.5)
    pings = [t for t, e in em.since(mark, "ping")]
    spacing = [round(b - a, 2) for a, b in zip(pings, pings[1:])]
    run.check("keep-alive 4C about once a second", 2 <= len(pings) <= 5 and
              all(0.7 <= s <= 1.6 for s in spacing), spacing)

    deadline = time.monotonic() + 12
    level = None
    while time.monotonic() < deadline:
        level = host.result("GetBatteryLevel")
        if level == em.battery:
            break
        time.sleep(0.2)
    run.check("battery byte read (GetBatteryLevel)", level == em.battery, level)

    # Kicks: the device's bytes and the time from the request to the first byte.
    delays = []
    calls = []  # the time inside Kick, as the game's thread sees it
    for _ in range(20):
        mark = em.mark()
        sent = time.monotonic()
        calls.append(host.call("Kick 200")["us"])
        events = em.wait_for(mark, has_cmd(0, 0), 3) or []
        if cmd_pairs(events)[:2] != [(0, 200), (0, 0)]:
            run.check("Kick(200) gives 2A B0 00 C8, 2A B0 00 00", False, cmd_pairs(events))
            break
        delays.append(commands(events)[0][0] - sent)
        time.sleep(0.05)
    else:
        run.check("Kick(200) gives 2A B0 00 C8, 2A B0 00 00, 20 times", True)
    if delays:
        delays.sort()
        run.figures["Kick, request to the device's byte, p50 ms"] = round(
            1000 * statistics.median(delays), 2)
        run.figures["Kick, request to the device's byte, p99 ms"] = round(
            1000 * delays[min(len(delays) - 1, int(0.99 * len(delays)))], 2)
        calls.sort()
        run.figures["Kick, time in the call, p50 us"] = round(statistics.median(calls), 1)
        run.figures["Kick, time in the call, p99 us"] = calls[-1]

    mark = em.mark()
    host.call("RumbleChannel 100 0.5 0")
    events = em.wait_for(mark, has_cmd(1, 0), 3) or []
    times = commands(events)
    stop = times[1][0] - times[0][0] if cmd_pairs(events)[:2] == [(1, 100), (1, 0)] else None
    run.check("RumbleChannel(100, 0.5, 0) stopped after about 0.5 s",
              stop is not None and 0.45 <= stop <= 1.5, stop)

    mark = em.mark()
    host.call("Shot 150 90 0.3")
    events = em.wait_for(mark, lambda ev: len(commands(ev)) >= 4, 3) or []
    run.check("Shot(150, 90, 0.3): kick 150, kick 0, rumble 90, rumble 0",
              cmd_pairs(events)[:4] == [(0, 150), (0, 0), (1, 90), (1, 0)], cmd_pairs(events))

    mark = em.mark()
    sent = time.monotonic()
    answer = host.result("Version " + em.version, timeout=15)
    took = time.monotonic() - sent
    kinds = [e[0] for _, e in em.since(mark) if e[0] in ("version", "update")]
    run.check("firmware version round trip: a version request, no update, empty answer",
              answer == "" and kinds == ["version"], "%r %s" % (answer, kinds))
    run.figures["version round trip ms"] = round(1000 * took, 1)

    em.battery_on = False
    start = host.mark()
    host.call("initTrigger")
    seen = None
    for _ in range(3):
        em.send_trigger("TRIG1")
        seen = host.wait_log("Trigger2 : received string : TRIG1", 2.5, start)
        if seen:
            break
    run.check("a trigger line from the device reaches the log", seen)
    host.call("cancelTrigger")
    em.send_trigger("")
    em.battery_on = True

    status = host.result("GetStatus")
    run.check("status LINKED, one registered and linked, no reason",
              STATE.get(status["state"]) == "LINKED" and status["registered"] == 1 and
              status["linked"] == 1 and status["reason"] == "", status)
    host.poll()
    seen = host.device_events(name_of(1))
    run.check("events: REGISTERED then LINKED", seen[:2] == ["REGISTERED", "LINKED"], seen)
    trace = run.trace()
    run.check("device search as the product asks it (authenticated, remembered, connected; "
              "no inquiry)", "authenticated 1 remembered 1 unknown 0 connected 1 inquiry 0 "
              "multiplier 0" in trace)
    run.check("the connect named the device, the Serial Port class and any port",
              "connect(%012X, serial port, any port) -> 127.0.0.1:%d = 0" %
              (DEVICE_BASE + 1, em.port) in trace)


def s_unpaired(run):
    """An unpaired device in range: the authentication request, then the link."""
    run.radio(RADIO_A)
    em = run.device(2, paired=0, remembered=0, connected=1)
    run.start()
    check_linked(run, em, 2)
    trace = run.trace()
    run.check("log: not authentificated",
              run.host.wait_log("Bluetooth : %s not authentificated." % name_of(2), 3))
    run.check("authentication request: no window, the radio, the device, no out-of-band data, "
              "MITMProtectionNotRequired",
              "BluetoothAuthenticateDeviceEx(window null, radio open, device %012X dwSize ok, "
              "out-of-band null, requirement 0)" % (DEVICE_BASE + 2) in trace)
    run.check("the request paired it", "BluetoothAuthenticateDeviceEx = 0" in trace)


def s_refused_pairing(run):
    """An unpaired device that refuses pairing: asked again on every pass."""
    run.radio(RADIO_A)
    run.device(3, paired=0, remembered=0, connected=1, auth="refuse", emulator=False)
    run.start()
    deadline = time.monotonic() + FIRST_LINK + PASS_PERIOD
    while time.monotonic() < deadline and run.trace().count("BluetoothAuthenticateDeviceEx = 1223") < 2:
        time.sleep(0.2)
    run.check("a refused pairing (ERROR_CANCELLED) is asked again on the next pass",
              run.trace().count("BluetoothAuthenticateDeviceEx = 1223") >= 2)


def s_not_ours(run):
    """A paired device of another kind: skipped."""
    run.radio(RADIO_A)
    em = run.device(4, name="Headset 4")
    run.start()
    host = run.host
    host.wait_log("Bluetooth : Searching in radio number 0", FIRST_LINK)
    time.sleep(1.0)
    run.check("passed over without a log line or a link",
              "Headset" not in host.text() and not em.since(0, "link"))
    status = host.result("GetStatus")
    run.check("status SEARCHING with nothing registered",
              STATE.get(status["state"]) == "SEARCHING" and status["registered"] == 0, status)


def s_six_devices(run):
    """Two radios with three devices each: all six linked, from their radio."""
    run.radio(RADIO_A, "Radio A")
    run.radio(RADIO_B, "Radio B")
    ems = {n: run.device(n, radio=RADIO_A if n <= 3 else RADIO_B) for n in range(1, 7)}
    run.start()
    for n, em in ems.items():
        check_linked(run, em, n, FIRST_LINK + PASS_PERIOD)
    status = run.host.wait_state(("LINKED",), 3)
    run.check("status: six registered, six linked", status["registered"] == 6 and
              status["linked"] == 6, status)
    run.check("both radios searched", run.host.wait_log("Searching in radio number 0", 3) and
              run.host.wait_log("Searching in radio number 1", 3))
    trace = run.trace()
    run.check("each radio's search names its radio",
              "BluetoothFindFirstDevice(radio %012X" % RADIO_A in trace and
              "BluetoothFindFirstDevice(radio %012X" % RADIO_B in trace)


def link_drop(run, drop):
    run.radio(RADIO_A)
    em = run.device(5)
    run.start()
    host = run.host
    if not check_linked(run, em, 5):
        return
    host.wait_event(name_of(5), "LINKED", 3)
    time.sleep(1.5)  # the greeting's stop has gone out
    # The trigger listener reads all along: it meets the drop in a receive.
    em.battery_on = False
    host.call("initTrigger")
    first = len(host.events)
    mark = em.mark()
    start = host.mark()
    dropped = time.monotonic()
    getattr(em, drop)()
    seen = host.wait_log("Bluetooth : send error to %s." % name_of(5), 6, start)
    run.check("the dropped link is noticed by the keep-alive send", seen, host.text()[-400:])
    # An orderly close ends the receive without an error. A reset fails it
    # with WSAECONNRESET on Windows; Wine 8 reads it as a close too (its
    # socket polling takes the socket's pending error first).
    codes = (0,) if drop == "close_link" else (10054, 0)
    line = "Bluetooth : recv failed with error %d from " + name_of(5)
    run.check("the trigger listener's receive ends (error %s)" % " or ".join(map(str, codes)),
              any(host.wait_log(line % code, 3, start) for code in codes))
    if seen:
        run.figures["unlink seen after the device's %s s" % ("FIN" if drop == "close_link" else
                                                             "RST")] = round(seen - dropped, 2)
    run.check("an UNLINKED event", host.wait_event(name_of(5), "UNLINKED", 3, first))
    status = host.wait_state(("SEARCHING",), 3)
    run.check("status SEARCHING with nothing linked", STATE.get(status["state"]) == "SEARCHING"
              and status["linked"] == 0, status)
    at = greeted(em, mark, 2 * PASS_PERIOD + 4)
    run.check("relinked and greeted again", at is not None)
    if at:
        run.figures["relink after the drop s"] = round(at - dropped, 2)
    run.check("a LINKED event after the UNLINKED one",
              host.wait_event(name_of(5), "LINKED", 3, first) and
              link_events(host, name_of(5), first)[:2] == ["UNLINKED", "LINKED"],
              host.device_events(name_of(5), first))


def s_fin(run):
    """The device closes its link: unlinked, then linked again."""
    link_drop(run, "close_link")


def s_rst(run):
    """The device resets its link: unlinked, then linked again."""
    link_drop(run, "reset_link")


def s_stack_drop(run):
    """The stack reports a linked device as not connected: the library drops
    that link and makes a new one in the same pass."""
    run.radio(RADIO_A)
    em = run.device(11)
    run.start()
    host = run.host
    if not check_linked(run, em, 11):
        return
    host.wait_event(name_of(11), "LINKED", 3)
    first = len(host.events)
    mark = em.mark()
    start = host.mark()
    run.devices[DEVICE_BASE + 11]["link_reported"] = 0
    run.write_world()
    run.check("log: detected disconnection",
              host.wait_log("Bluetooth : %s detected disconnection." % name_of(11),
                            PASS_PERIOD + 3, start))
    run.check("a new link, greeted again", greeted(em, mark, 4))
    run.check("the old link was closed", em.wait_for(mark, lambda ev: any(
        e[0] == "unlink" for _, e in ev), 3))
    run.check("events UNLINKED then LINKED",
              host.wait_event(name_of(11), "LINKED", 3, first) and
              link_events(host, name_of(11), first)[:2] == ["UNLINKED", "LINKED"],
              host.device_events(name_of(11), first))


def s_refused(run):
    """Nothing listens at the device (connect refused), then it does."""
    run.radio(RADIO_A)
    em = run.device(6)
    em.stop_listening()
    run.start()
    host = run.host
    line = "Bluetooth : Error during %s connection : 10049" % name_of(6)
    run.check("a device without its service logs WSAEADDRNOTAVAIL", host.wait_log(line, FIRST_LINK),
              host.text()[-300:])
    run.check("with the connection line before it", "Bluetooth : error during socket connection "
              "to %s." % name_of(6) in host.text())
    em.listen()
    run.check("linked once the device listens", greeted(em, 0, 2 * PASS_PERIOD + 3))


def s_timeout(run):
    """A connect that times out, then one that works."""
    run.radio(RADIO_A)
    em = run.device(7, connect="timeout", connect_ms=1500)
    run.start()
    host = run.host
    line = "Bluetooth : Error during %s connection : 10060" % name_of(7)
    run.check("a timed-out connect logs WSAETIMEDOUT", host.wait_log(line, FIRST_LINK + 2))
    run.devices[DEVICE_BASE + 7]["connect"] = "tcp"
    run.write_world()
    run.check("linked on a later pass", greeted(em, 0, 2 * PASS_PERIOD + 4))


def s_radio_gone(run):
    """The radio of a linked device goes away: unlinked, NO_RADIO."""
    run.radio(RADIO_A)
    em = run.device(8)
    run.start()
    host = run.host
    if not check_linked(run, em, 8):
        return
    time.sleep(1.5)
    run.radios = []
    run.write_world()
    em.out_of_range()
    run.check("an UNLINKED event", host.wait_event(name_of(8), "UNLINKED", 6))
    status = host.wait_state(("NO_RADIO",), 2 * PASS_PERIOD + 3)
    run.check("status NO_RADIO with error 259 and a reason", STATE.get(status["state"]) ==
              "NO_RADIO" and status["error"] == 259 and status["reason"] != "", status)
    run.check("no search with a closed radio handle",
              "a radio handle that is not open" not in run.trace())


def s_no_radio(run):
    """No radio at all."""
    run.start()
    status = run.host.wait_state(("NO_RADIO",), FIRST_LINK)
    run.check("status NO_RADIO with error 259 (ERROR_NO_MORE_ITEMS) and a reason",
              STATE.get(status["state"]) == "NO_RADIO" and status["error"] == 259 and
              status["reason"] != "", status)
    run.check("log: the radio search failed with 259",
              run.host.wait_log("Bluetooth : Radio research failed with error: 259", 3))


def s_no_service(run):
    """The Bluetooth service does not answer."""
    run.radio(RADIO_A)
    run.extra_lines = ["service refused"]
    run.start()
    status = run.host.wait_state(("NO_SERVICE",), FIRST_LINK)
    run.check("status NO_SERVICE with error 1062 (ERROR_SERVICE_NOT_ACTIVE) and its reason",
              STATE.get(status["state"]) == "NO_SERVICE" and status["error"] == 1062 and
              "Bluetooth Support Service is not running" in status["reason"], status)


def s_radio_error(run):
    """The radio search fails with a code of no known meaning."""
    run.radio(RADIO_A)
    run.extra_lines = ["radio_error 14"]  # ERROR_OUTOFMEMORY, documented for the radio search
    run.start()
    status = run.host.wait_state(("NO_SERVICE",), FIRST_LINK)
    run.check("status NO_SERVICE with error 14 and the general reason",
              STATE.get(status["state"]) == "NO_SERVICE" and status["error"] == 14 and
              "cannot be reached" in status["reason"], status)


def s_incomplete_api(run):
    """A bthprops.cpl without BluetoothAuthenticateDeviceEx: no Bluetooth,
    with the reason, and no call into the half of it that is there."""
    run.double = run.opts.double_incomplete
    run.radio(RADIO_A)
    run.start()
    status = run.host.wait_state(("NO_SERVICE",), FIRST_LINK)
    run.check("status NO_SERVICE with error 127 (ERROR_PROC_NOT_FOUND) and the API's reason",
              STATE.get(status["state"]) == "NO_SERVICE" and status["error"] == 127 and
              "cannot be loaded" in status["reason"], status)
    run.check("log: the radio search failed with 127",
              run.host.wait_log("Bluetooth : Radio research failed with error: 127", 3))
    run.check("no function of it was called", "Bluetooth" not in run.trace())


def s_socket_error(run):
    """The RFCOMM socket cannot be made, then it can."""
    run.radio(RADIO_A)
    em = run.device(12)
    run.extra_lines = ["socket_error 10055"]  # WSAENOBUFS
    run.start()
    host = run.host
    run.check("log: the socket could not be made, with its Winsock code",
              host.wait_log("Bluetooth : Error during %s connection : 10055" % name_of(12),
                            FIRST_LINK) and
              "Bluetooth : error during socket initialization." in host.text())
    run.extra_lines = []
    run.write_world()
    run.check("linked once sockets can be made", greeted(em, 0, 2 * PASS_PERIOD + 3))


def s_shutdown(run):
    """KestrabarShutdown with a rumble running: the stop last, then the close."""
    run.radio(RADIO_A)
    em = run.device(9)
    run.start()
    host = run.host
    if not check_linked(run, em, 9):
        return
    time.sleep(1.5)
    mark = em.mark()
    host.call("RumbleChannel 120 5 0")
    em.wait_for(mark, has_cmd(1, 120), 2)
    reply = host.call("Shutdown", timeout=15)
    run.figures["KestrabarShutdown ms"] = round(reply["us"] / 1000, 1)
    events = em.wait_for(mark, lambda ev: any(e[0] == "unlink" for _, e in ev), 5) or []
    before_unlink = [e for _, e in events if e[0] != "unlink"]
    last = [e for e in before_unlink if e[0] == "cmd"][-1:]
    run.check("the rumble's stop (2A B0 01 00) is the last packet",
              last == [("cmd", 1, 0)] and before_unlink[-1:] == [("cmd", 1, 0)],
              before_unlink[-3:])
    run.check("then the link closes", any(e[0] == "unlink" for _, e in events))
    status = host.result("GetStatus")
    run.check("status UNINITIALISED after the shutdown",
              STATE.get(status["state"]) == "UNINITIALISED", status)


def s_exit(run):
    """The game exits without KestrabarShutdown: the device gets the stop."""
    run.radio(RADIO_A)
    em = run.device(10)
    run.start()
    host = run.host
    if not check_linked(run, em, 10):
        return
    time.sleep(1.5)
    mark = em.mark()
    host.call("RumbleChannel 120 5 0")
    em.wait_for(mark, has_cmd(1, 120), 2)
    run.check("the process ends at once", host.finish("exit", timeout=20) == 0)
    events = em.wait_for(mark, lambda ev: any(e[0] == "unlink" for _, e in ev), 5) or []
    cmds = cmd_pairs(events)
    run.check("the stop (2A B0 01 00) went out before the link ended", cmds[-1:] == [(1, 0)],
              cmds)


SCENARIOS = {
    "paired": s_paired,
    "unpaired": s_unpaired,
    "refused_pairing": s_refused_pairing,
    "not_ours": s_not_ours,
    "six_devices": s_six_devices,
    "fin": s_fin,
    "rst": s_rst,
    "stack_drop": s_stack_drop,
    "refused": s_refused,
    "timeout": s_timeout,
    "radio_gone": s_radio_gone,
    "no_radio": s_no_radio,
    "no_service": s_no_service,
    "radio_error": s_radio_error,
    "socket_error": s_socket_error,
    "incomplete_api": s_incomplete_api,
    "shutdown": s_shutdown,
    "exit": s_exit,
}


def run_scenario(opts, name):
    run = Run(opts, name)
    try:
        SCENARIOS[name](run)
    except Exception as e:  # a broken step fails its scenario
        traceback.print_exc()
        run.check("ran to the end", False, "%s: %s" % (type(e).__name__, e))
    finally:
        code = run.close()
    trace = run.trace()
    run.check("the double was loaded from the system folder",
              "system32\\bthprops.cpl" in trace.lower(), trace[:200])
    run.check("the product's socket and connect imports were patched",
              "patch KestrabarVR_API_x64.dll WS2_32.dll!socket: done" in trace and
              "patch KestrabarVR_API_x64.dll WS2_32.dll!connect: done" in trace)
    if name != "exit":
        run.check("the game ended normally", code == 0, code)
    # Said at exit unless a thread that the exit ended held the double's lock.
    left = re.search(r"at exit: (\d+) radio handles, (\d+) radio enumerations, (\d+) device "
                     r"searches open", trace)
    if left:
        radios, finds, searches = (int(n) for n in left.groups())
        run.check("at exit the product holds no more than a pass under way needs (two radio "
                  "handles, one enumeration, one device search)", radios <= 2 and finds <= 1 and searches <= 1,
                  left.group(0))
    for key, value in run.figures.items():
        print("figure: %s: %s = %s" % (name, key, value))
    failed = sum(not ok for _, ok in run.results)
    print("%s: %d passed, %d failed; logs in %s" % (name, len(run.results) - failed, failed,
                                                    run.folder), flush=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--bin")
    parser.add_argument("--double")
    parser.add_argument("--double-incomplete")
    parser.add_argument("--work")
    opts = parser.parse_args()
    if opts.scenario is None:
        make_template(opts.wine, opts.template)
        return 0
    return run_scenario(opts, opts.scenario)


if __name__ == "__main__":
    sys.exit(main())

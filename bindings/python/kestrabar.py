"""ctypes binding of the KestrabarVR host library.

    import kestrabar
    lib = kestrabar.Library()                       # the product library
    lib = kestrabar.Library(simulator=True)         # the simulator build
    lib = kestrabar.Library("path/to/libKestrabarVR_API_x64_sim.so")
    lib.InitRifle()
    lib.Kick(200)
    print(lib.status())                              # state, linked devices, reason
    for event in lib.events():                       # what happened since the last look
        print(event)

One library serves both the exports and, in the simulator build, its
control exports (lib.sim). It is chosen at one place: the `path` argument,
else the environment variable KESTRABAR_LIBRARY, else the build bundled
beside this module (the wheel holds both), else the system's library search.
A bare file name (Library("libKestrabarVR_API_x64_sim.so")) is looked for
beside this module first, then by the system's search.
A library that cannot be loaded raises LibraryNotFoundError, which says what
was looked for, where, and what to do.

Every export is available under its own name with its C types set
(lib.KickChannel(200, kestrabar.RIFLE)). A channel is an id 0..7 or its name
(lib.KickChannel(200, "vest"); kestrabar.CHANNELS lists them). The command
exports check their arguments first: a power outside 0..255, a duration
that is not a finite 32-bit float or a channel that is neither raises
ValueError instead of reaching the library (or being wrapped by ctypes). The helpers below copy and free the text
blocks that the library returns. The simulator build's control exports and
test helpers are in lib.sim (None for the product build). The extension set
(KestrabarVR_Ext.h) is wrapped as status(), devices(), poll_event(),
events(), set_log_callback(fn), set_log_handler(fn, min_level), log_to_logging(),
shutdown() and version(). log_to_logging() sends the library's log into
logging.getLogger("kestrabar") at its levels (INFO and above by default).
"""

import atexit
import collections
import ctypes
import ctypes.util
import enum
import json
import logging
import math
import operator
import os
import sys
import threading
import time

ALL, RIFLE, RIFLE_BUTT, RIFLE_BOLT, PISTOL1, PISTOL2, OTHER, VEST = range(8)
CHANNEL_KEYS = {RIFLE_BUTT: "rifleButt", RIFLE_BOLT: "rifleBolt", PISTOL1: "pistol1",
                PISTOL2: "pistol2", OTHER: "other", VEST: "vest"}
# Every channel by name, as the channel arguments also take them
# (KickChannel(200, "vest")).
CHANNELS = dict({"all": ALL, "rifle": RIFLE}, **{v: k for k, v in CHANNEL_KEYS.items()})

_c = ctypes
_DEVICE = _c.c_void_p
_U8 = _c.c_uint8
_I32 = _c.c_int32

# name: (result, argument types)
_EXPORTS = {
    "InitPersonalized": (None, [_c.POINTER(_I32)]),
    "InitRifle": (None, []),
    "InitAsync": (None, []),
    "InitPistol": (None, []),
    "SetActive": (None, [_c.c_bool]),
    "ResearchOnce": (None, []),
    "GetBatteryLevel": (_U8, []),
    "Kick": (None, [_U8]),
    "KickChannel": (None, [_U8, _I32]),
    "Rumble": (None, [_U8, _c.c_float]),
    "RumbleChannel": (None, [_U8, _c.c_float, _I32]),
    "Shot": (None, [_U8, _U8, _c.c_float]),
    "ShotChannel": (None, [_U8, _U8, _c.c_float, _I32]),
    "TestDevice": (None, [_DEVICE]),
    "TempoToKickPower": (_U8, [_c.c_float]),
    # UTF-16 text the caller frees: use try_firmware_update, which does.
    "TryFirmwareUpdate": (_c.c_void_p, [_DEVICE, _c.c_void_p, _c.c_void_p]),
    "StopUpdateMode": (None, [_DEVICE]),
    "TrySendParam": (None, [_DEVICE, _c.c_char_p, _I32]),
    "initTrigger": (None, []),
    "cancelTrigger": (None, []),
    # bool is one byte: c_bool, never c_int.
    "AddToChannel": (_c.c_bool, [_I32, _c.c_char_p]),
    "RemoveFromChannel": (_c.c_bool, [_I32, _c.c_char_p]),
    "ClearChannel": (None, [_I32]),
    "SetChannelAutoFilling": (None, [_c.c_bool]),
    # Text blocks the caller frees: kept as raw pointers (a c_char_p result
    # would copy the text and lose the block).
    "ListChannels": (_c.c_void_p, []),
    "ListConnectedKestrabar": (_c.c_void_p, []),
    "InitChannels": (_c.c_bool, [_c.c_char_p]),
    "GetDevices": (_c.c_void_p, []),
    "GetFirstDevice": (_DEVICE, []),
}

_SIM_EXPORTS = {
    "KestrabarSimSetTimeScale": (None, [_c.c_double]),
    "KestrabarSimSetRadioCount": (_c.c_int, [_c.c_int]),
    "KestrabarSimAddDevice": (_c.c_int, [_c.c_char_p, _c.c_int]),
    "KestrabarSimSetReachable": (_c.c_int, [_c.c_int, _c.c_bool]),
    "KestrabarSimSetAuthenticated": (_c.c_int, [_c.c_int, _c.c_bool]),
    "KestrabarSimSetBattery": (_c.c_int, [_c.c_int, _c.c_int]),
    "KestrabarSimSetFirmware": (_c.c_int, [_c.c_int, _c.c_char_p]),
    "KestrabarSimSend": (_c.c_int, [_c.c_int, _c.c_char_p, _c.c_int]),
    "KestrabarSimTakeWrite": (_c.c_int, [_c.c_int, _c.c_void_p, _c.c_int, _c.c_int]),
    "KestrabarSimLinkCount": (_c.c_int, [_c.c_int]),
    "KestrabarSimSetPipeName": (_c.c_int, [_c.c_char_p]),
    "KestrabarSimWaitLinked": (_c.c_int, [_c.c_int, _c.c_int]),
    "KestrabarSimTakeNonKeepAliveWrite": (_c.c_int, [_c.c_int, _c.c_void_p, _c.c_int, _c.c_int]),
    "KestrabarSimDecodeCommand": (_c.c_int, [_c.c_char_p, _c.c_int, _c.c_void_p]),
    "KestrabarSimTakeCommand": (_c.c_int, [_c.c_int, _c.c_void_p, _c.c_int]),
    "KestrabarSimFailNext": (_c.c_int, [_c.c_int, _c.c_int]),
    "KestrabarSimFaultsLeft": (_c.c_int, [_c.c_int]),
}

# The extension set (KestrabarVR_Ext.h); the structs are declared below.
_EXT_NAMES = ("KestrabarGetStatus", "KestrabarGetDevices", "KestrabarPollEvent",
              "KestrabarSetLogCallback", "KestrabarShutdown", "KestrabarVersion")
# Added in 1.2: the log line by line with a level.
_EXT_1_2_NAMES = ("KestrabarSetLogHandler",)

# How long the wait helpers wait by default: the first discovery pass comes
# about 5.1 s after initialisation (1 s before the first pass, a quiet
# second, the pass itself), plus a margin for a loaded machine.
DEFAULT_WAIT_MS = 8000

KICK, RUMBLE = "kick", "rumble"
_KINDS = {0: KICK, 1: RUMBLE}

# A command packet as a device received it: Command("kick", 200).
Command = collections.namedtuple("Command", "kind power")


class _SimCommand(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("power", ctypes.c_int)]


def _power(value):
    value = operator.index(value)
    if not 0 <= value <= 255:
        raise ValueError("power %d is outside 0..255" % value)
    return value


def _seconds(value):
    value = float(value)
    # A finite double too large for a 32-bit float would reach the library as
    # infinity.
    if not math.isfinite(value) or not math.isfinite(ctypes.c_float(value).value):
        raise ValueError("duration %r is not a finite number of seconds" % value)
    return value


def _channel(value):
    if isinstance(value, str):
        if value not in CHANNELS:
            raise ValueError("%r is not a channel (%s)" % (value, ", ".join(CHANNELS)))
        return CHANNELS[value]
    value = operator.index(value)
    if not ALL <= value <= VEST:
        raise ValueError("channel id %d is outside 0..7 (or use a name: %s)"
                         % (value, ", ".join(CHANNELS)))
    return value


class LibraryNotFoundError(OSError):
    """No KestrabarVR library could be loaded; the text says what was tried."""


def library_file_name(simulator=False):
    """The file name of a library build on this platform."""
    stem = "KestrabarVR_API_x64_sim" if simulator else "KestrabarVR_API_x64"
    return stem + ".dll" if sys.platform == "win32" else "lib%s.so" % stem


_SYSTEM_SEARCH = "the system's library search (%s)" % (
    "PATH" if sys.platform == "win32" else "LD_LIBRARY_PATH, ldconfig")


def _by_name(name, how=""):
    """A bare file name: the copy beside this module first (the wheel's),
    then the system's search."""
    here = os.path.dirname(os.path.abspath(__file__))
    return [(how + "beside the module", os.path.join(here, name)), (how + _SYSTEM_SEARCH, name)]


def _candidates(path, simulator):
    """Where to look, in order, as (how it was chosen, what to load)."""
    for how, chosen in (("the path given to Library()", path),
                        ("KESTRABAR_LIBRARY", None if path else os.environ.get("KESTRABAR_LIBRARY"))):
        if chosen:
            return [(how, chosen)] if os.path.dirname(chosen) else _by_name(chosen, how + ", ")
    return _by_name(library_file_name(simulator))


def _what_to_do(path):
    """The advice of LibraryNotFoundError for what was asked."""
    if not path and os.environ.get("KESTRABAR_LIBRARY"):
        return ("KESTRABAR_LIBRARY chose it: correct it, or unset it to use the library "
                "beside this module (the wheel's).")
    wheel = ("install the kestrabar wheel, which holds the Linux builds (pip install "
             "kestrabar-<version>-py3-none-linux_x86_64.whl)")
    if path:
        return "Correct the path given to kestrabar.Library(), or " + wheel + "."
    return "Pass its path to kestrabar.Library(path), set KESTRABAR_LIBRARY to it, or " + wheel + "."


def _load(path, simulator):
    tried = []
    for how, candidate in _candidates(path, simulator):
        if os.path.dirname(candidate) and not os.path.exists(candidate):
            tried.append("%s: %s (no such file)" % (how, candidate))
            continue
        try:
            return candidate, ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s: %s (%s)" % (how, candidate, error))
    # The build is named only when it was asked for by kind.
    kind = "" if path or os.environ.get("KESTRABAR_LIBRARY") else (
        "simulator " if simulator else "product ")
    raise LibraryNotFoundError("the KestrabarVR %slibrary could not be loaded; tried\n  %s\n%s"
                               % (kind, "\n  ".join(tried), _what_to_do(path)))


def _declare(dll, table):
    for name, (result, arguments) in table.items():
        function = getattr(dll, name)
        function.restype = result
        function.argtypes = arguments


# Every returned block (ListChannels, ListConnectedKestrabar,
# TryFirmwareUpdate) is released with CoTaskMemFree on Windows, free elsewhere.
if sys.platform == "win32":
    _free_block = ctypes.windll.ole32.CoTaskMemFree
else:
    _free_block = ctypes.CDLL(ctypes.util.find_library("c") or None).free
_free_block.argtypes = [ctypes.c_void_p]
_free_block.restype = None


def _utf16(text):
    """A NUL-terminated UTF-16 buffer (the library's wide strings)."""
    data = text.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


class Simulator:
    """The KestrabarSim* control exports of the simulator build."""

    def __init__(self, dll):
        self._dll = dll

    def set_time_scale(self, factor):
        self._dll.KestrabarSimSetTimeScale(factor)

    def set_radio_count(self, count):
        return self._dll.KestrabarSimSetRadioCount(count)

    def add_device(self, name, radio=0):
        """A paired simulated device on `radio`; returns its id (0, 1, ...) or -1.

        Devices stay paired for the life of the process, through
        KestrabarShutdown and a new initialisation, which finds them again
        under the same ids. A name the radio already has gives that device's
        id again, reset (switched on, silent battery, nothing queued).
        """
        return self._dll.KestrabarSimAddDevice(name.encode("utf-8"), radio)

    def set_reachable(self, device, reachable):
        return self._dll.KestrabarSimSetReachable(device, reachable)

    def set_authenticated(self, device, authenticated):
        return self._dll.KestrabarSimSetAuthenticated(device, authenticated)

    def set_battery(self, device, level):
        return self._dll.KestrabarSimSetBattery(device, level)

    def set_firmware(self, device, version):
        return self._dll.KestrabarSimSetFirmware(
            device, None if version is None else version.encode("utf-8"))

    def send(self, device, data):
        return self._dll.KestrabarSimSend(device, bytes(data), len(data))

    def take_write(self, device, timeout_ms=1000, capacity=4096):
        """The oldest send call of the library on the device, as bytes, or
        None when nothing came within the time-out."""
        buffer = ctypes.create_string_buffer(capacity)
        length = self._dll.KestrabarSimTakeWrite(device, buffer, capacity, timeout_ms)
        if length == -2:
            raise ValueError("bad device id or a write longer than %d bytes" % capacity)
        return None if length < 0 else buffer.raw[:length]

    def link_count(self, device):
        return self._dll.KestrabarSimLinkCount(device)

    def set_pipe_name(self, name):
        return self._dll.KestrabarSimSetPipeName(name.encode("utf-8"))

    # Helpers for a game's tests: "kick 200 reached device 0" is
    # sim.take_command(0) == kestrabar.Command("kick", 200).

    def wait_linked(self, device, timeout_ms=DEFAULT_WAIT_MS):
        """True once the library has linked the device (a link is open and
        the library has sent on it), False when the time ran out."""
        result = self._dll.KestrabarSimWaitLinked(device, timeout_ms)
        if result == -2:
            raise ValueError("bad device id %r" % (device,))
        return result == 0

    def take_non_keep_alive(self, device, timeout_ms=1000, capacity=4096):
        """take_write without the keep-alive bytes queued ahead of the write."""
        buffer = ctypes.create_string_buffer(capacity)
        length = self._dll.KestrabarSimTakeNonKeepAliveWrite(device, buffer, capacity, timeout_ms)
        if length == -2:
            raise ValueError("bad device id or a write longer than %d bytes" % capacity)
        return None if length < 0 else buffer.raw[:length]

    def decode_command(self, data):
        """The Command that a command packet carries, or None for other bytes."""
        data = bytes(data)
        command = _SimCommand()
        if self._dll.KestrabarSimDecodeCommand(data, len(data), ctypes.byref(command)) != 0:
            return None
        return Command(_KINDS[command.kind], command.power)

    def take_command(self, device, timeout_ms=1000):
        """The next Command the device received, keep-alive bytes left out;
        None when nothing came within the time-out. A write that is not a
        command packet raises ValueError and stays queued for take_write."""
        command = _SimCommand()
        result = self._dll.KestrabarSimTakeCommand(device, ctypes.byref(command), timeout_ms)
        if result == -2:
            raise ValueError("bad device id %r" % (device,))
        if result == -3:
            raise ValueError("the next write is not a command packet (take_write takes it)")
        return None if result == -1 else Command(_KINDS[command.kind], command.power)


class State(enum.IntEnum):
    """KestrabarState: what the library is doing."""
    UNINITIALISED = 0
    SEARCHING = 1
    LINKED = 2
    COMPANION = 3
    NO_RADIO = 4
    NO_SERVICE = 5
    PAUSED = 6


class EventType(enum.IntEnum):
    """KestrabarEventType."""
    DEVICE_REGISTERED = 1
    DEVICE_LINKED = 2
    DEVICE_UNLINKED = 3
    BATTERY = 4
    STATE = 5
    COMPANION_TOOK_OVER = 6
    COMPANION_GAVE_BACK = 7
    TRIGGER = 8
    LOST = 9


# The structs of KestrabarVR_Ext.h, member for member (ctypes lays them out
# as the C compiler does).
class _Status(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("state", ctypes.c_int32),
                ("registered", ctypes.c_int32), ("linked", ctypes.c_int32),
                ("error", ctypes.c_int32), ("reason", ctypes.c_char * 256)]


class _DeviceInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("name", ctypes.c_char * 256),
                ("linked", ctypes.c_bool), ("battery_read", ctypes.c_bool),
                ("battery", ctypes.c_uint8), ("channels", ctypes.c_uint32),
                ("device", _DEVICE)]


class _Event(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("type", ctypes.c_int32),
                ("seconds", ctypes.c_double), ("device", ctypes.c_char * 256),
                ("value", ctypes.c_int32), ("text", ctypes.c_char * 256)]


_LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
_LogHandlerFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)
_EXT_TYPES = {
    "KestrabarGetStatus": (ctypes.c_bool, [ctypes.POINTER(_Status)]),
    "KestrabarGetDevices": (_I32, [ctypes.POINTER(_DeviceInfo), _I32]),
    "KestrabarPollEvent": (ctypes.c_bool, [ctypes.POINTER(_Event)]),
    "KestrabarSetLogCallback": (None, [_LogFn, ctypes.c_void_p]),
    "KestrabarSetLogHandler": (None, [_LogHandlerFn, ctypes.c_void_p, ctypes.c_int32]),
    "KestrabarShutdown": (None, []),
    "KestrabarVersion": (ctypes.c_char_p, []),
}
assert set(_EXT_TYPES) == set(_EXT_NAMES + _EXT_1_2_NAMES)

Status = collections.namedtuple("Status", "state registered linked error reason")
Status.__doc__ = "KestrabarGetStatus: state is a State, reason one line ('' when all is well)."
DeviceInfo = collections.namedtuple("DeviceInfo",
                                    "name linked battery_read battery channels device")
DeviceInfo.__doc__ = ("One registered device; channels is the set of channel ids whose list "
                      "holds it, device the record for TestDevice and the firmware exports.")
Event = collections.namedtuple("Event", "type seconds device value text")
Event.__doc__ = "One event; type is an EventType (or the plain number of a newer type)."

class LogLevel(enum.IntEnum):
    """KestrabarLogLevel: the level of a log line."""
    TRACE = 0    # every command: redirection, IsAlive, channel, each send
    INFO = 1     # searches, registration, links, battery, the companion
    WARNING = 2  # a failure the library tries again
    ERROR = 3    # a failure it cannot recover from


# The library's levels in Python's logging.
_LOGGING_LEVELS = {LogLevel.TRACE: logging.DEBUG, LogLevel.INFO: logging.INFO,
                   LogLevel.WARNING: logging.WARNING, LogLevel.ERROR: logging.ERROR}


class _LogRoute:
    """Where one loaded library's log goes. Its two thunks are made once and
    kept for the life of the process, so the library never calls freed code
    (ctypes frees a thunk's code with its object, and the library may still
    be calling the one set before until the call that replaced it returns).
    The thunks pass each line to the newest target."""

    def __init__(self, dll):
        self._dll = dll
        self.target = None  # (kind, fn, min_level) or None; kind "text" or "level"
        self.version = 0
        self.text_thunk = _LogFn(self._on_text)
        self.level_thunk = _LogHandlerFn(self._on_level)

    @staticmethod
    def _call(fn, *arguments):
        try:
            fn(*arguments)
        except BaseException:  # noqa: B902 - nothing may unwind into C
            sys.excepthook(*sys.exc_info())

    def _on_text(self, _user, text):
        target = self.target
        if target is not None and target[0] == "text":
            self._call(target[1], _text(text or b""))

    def _on_level(self, _user, level, line):
        target = self.target
        if target is not None and target[0] == "level":
            try:
                level = LogLevel(level)
            except ValueError:
                pass  # a newer level: its number
            self._call(target[1], level, _text(line or b""))

    def apply(self, target):
        """The one native call that gives the library `target`."""
        if target is None:
            self._dll.KestrabarSetLogCallback(_LogFn(), None)
        elif target[0] == "text":
            self._dll.KestrabarSetLogCallback(self.text_thunk, None)
        else:
            self._dll.KestrabarSetLogHandler(self.level_thunk, None, target[2])


# Guards _LOG_ROUTES and every route's target and version. Never held across
# a call into the library: setting the log waits for a call of the game's
# function under way, and that function may itself set the log.
_LOG_LOCK = threading.Lock()
_LOG_ROUTES = {}  # library path -> _LogRoute


def _log_route(path, dll):
    with _LOG_LOCK:
        if path not in _LOG_ROUTES:
            _LOG_ROUTES[path] = _LogRoute(dll)
        return _LOG_ROUTES[path]


def _route_log(route, target):
    with _LOG_LOCK:
        route.target = target
        route.version += 1
        version = route.version
    # Two threads may reach the library in either order: one that finds a
    # newer setting after its call makes that call again, so the library is
    # left with the newest.
    while True:
        route.apply(target)
        with _LOG_LOCK:
            if route.version == version:
                return
            version, target = route.version, route.target


@atexit.register
def _take_back_log_callbacks():
    # Before the interpreter is torn down: a call from the library's thread
    # into a finalizing interpreter aborts the process.
    with _LOG_LOCK:
        routes = list(_LOG_ROUTES.values())
    for route in routes:
        _route_log(route, None)


def _text(raw):
    return raw.decode("utf-8", "replace")


class Library:
    """One loaded library build. Attribute access reaches the raw exports."""

    def __init__(self, path=None, simulator=False):
        self.path, self._dll = _load(path, simulator)
        _declare(self._dll, _EXPORTS)
        self.sim = None
        if hasattr(self._dll, "KestrabarSimAddDevice"):
            _declare(self._dll, _SIM_EXPORTS)
            self.sim = Simulator(self._dll)
        elif simulator:
            raise LibraryNotFoundError(
                "%s is not the simulator build (it has no KestrabarSim* exports); "
                "KESTRABAR_LIBRARY or the path given names the product library" % self.path)
        # The extension set: libraries before 1.1 lack it, and calling one of
        # its wrappers then says so.
        self._has_ext = all(hasattr(self._dll, name) for name in _EXT_NAMES)
        self._has_log_handler = self._has_ext and all(
            hasattr(self._dll, name) for name in _EXT_1_2_NAMES)
        if self._has_ext:
            _declare(self._dll, {name: types for name, types in _EXT_TYPES.items()
                                 if name in _EXT_NAMES or self._has_log_handler})
            self._log = _log_route(self.path, self._dll)

    def _ext(self, name):
        if not self._has_ext:
            raise AttributeError("%s has no %s: the extension set needs library version 1.1 "
                                 "or later" % (self.path, name))
        return getattr(self._dll, name)

    # The extension set.

    def version(self):
        """The library's version text ("1.2.0")."""
        return _text(self._ext("KestrabarVersion")())

    def status(self):
        """The library's state now: cheap (no I/O), fine to call every frame."""
        raw = _Status(size=ctypes.sizeof(_Status))
        if not self._ext("KestrabarGetStatus")(ctypes.byref(raw)):
            raise RuntimeError("KestrabarGetStatus refused the struct")
        try:
            state = State(raw.state)
        except ValueError:
            state = raw.state
        return Status(state, raw.registered, raw.linked, raw.error, _text(raw.reason))

    def devices(self):
        """Every registered device, as a list of DeviceInfo."""
        get = self._ext("KestrabarGetDevices")
        capacity = 8
        while True:
            array = (_DeviceInfo * capacity)()
            for entry in array:
                entry.size = ctypes.sizeof(_DeviceInfo)
            count = get(array, capacity)
            if count < 0:
                raise RuntimeError("KestrabarGetDevices refused the array")
            if count <= capacity:
                break
            capacity = count  # more devices than room: grow and ask again
        return [DeviceInfo(_text(e.name), bool(e.linked), bool(e.battery_read), e.battery,
                           frozenset(n for n in range(32) if e.channels >> n & 1), e.device)
                for e in array[:count]]

    def poll_event(self):
        """The oldest queued Event, or None when there is none. Never blocks."""
        raw = _Event(size=ctypes.sizeof(_Event))
        if not self._ext("KestrabarPollEvent")(ctypes.byref(raw)):
            return None
        try:
            kind = EventType(raw.type)
        except ValueError:
            kind = raw.type
        return Event(kind, raw.seconds, _text(raw.device), raw.value, _text(raw.text))

    def events(self):
        """An iterator over the events queued now; it ends when the queue is
        empty (call it again later for more)."""
        while True:
            event = self.poll_event()
            if event is None:
                return
            yield event

    def set_log_callback(self, fn):
        """Sends every log message to fn(text) (a str with its line breaks, as
        standard output gets it) instead of standard output, on the
        library's log writer thread; None goes back to standard output. Once
        this returns, the function set before is never called again. It may
        be called from within fn. The binding takes the log back when the
        interpreter exits; an exception in fn is printed and the line
        dropped, never raised into the library. It replaces a
        set_log_handler or log_to_logging."""
        self._ext("KestrabarSetLogCallback")
        _route_log(self._log, None if fn is None else ("text", fn, 0))

    def set_log_handler(self, fn, min_level=LogLevel.INFO):
        """Sends the log to fn(level, line) line by line (library 1.2): level
        a LogLevel, line a str without line breaks; empty lines and lines
        below min_level are left out (LogLevel.INFO, the default, leaves out
        the lines of every command). None goes back to standard output. The
        rules of set_log_callback hold, which it replaces."""
        self._ext("KestrabarSetLogCallback")
        if fn is not None:
            self._log_handler_export()
            min_level = int(min_level)
        _route_log(self._log, None if fn is None else ("level", fn, min_level))

    def log_to_logging(self, min_level=LogLevel.INFO, logger=None):
        """Sends the log into Python's logging, to logger (by default
        logging.getLogger("kestrabar")): TRACE as DEBUG, INFO, WARNING and
        ERROR as themselves. Lines below min_level are not even recorded by
        the library. Returns the logger."""
        logger = logging.getLogger("kestrabar") if logger is None else logger

        def to_logging(level, line):
            logger.log(_LOGGING_LEVELS.get(level, logging.ERROR), "%s", line)
        self.set_log_handler(to_logging, min_level)
        return logger

    def _log_handler_export(self):
        if not self._has_log_handler:
            raise AttributeError("%s has no KestrabarSetLogHandler: the log by level needs "
                                 "library version 1.2 or later (set_log_callback works)" % self.path)

    def shutdown(self):
        """KestrabarShutdown: stops every device and thread (within 3 s);
        an initialisation afterwards starts afresh."""
        self._ext("KestrabarShutdown")()

    def wait_for_link(self, timeout_ms=DEFAULT_WAIT_MS, poll_ms=50):
        """True once a device is linked (status().linked > 0), False when the
        time ran out. The default covers the first discovery pass."""
        deadline = time.monotonic() + timeout_ms / 1000.0
        while True:
            if self.status().linked > 0:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(poll_ms / 1000.0)

    def __getattr__(self, name):
        if name in _EXPORTS:
            return getattr(self._dll, name)
        raise AttributeError(name)

    # The command exports, with their arguments checked (see the module's text).

    def Kick(self, power):
        self._dll.Kick(_power(power))

    def KickChannel(self, power, channel):
        self._dll.KickChannel(_power(power), _channel(channel))

    def Rumble(self, power, seconds):
        self._dll.Rumble(_power(power), _seconds(seconds))

    def RumbleChannel(self, power, seconds, channel):
        self._dll.RumbleChannel(_power(power), _seconds(seconds), _channel(channel))

    def ClearChannel(self, channel):
        self._dll.ClearChannel(_channel(channel))

    def Shot(self, kick_power, rumble_power, seconds):
        self._dll.Shot(_power(kick_power), _power(rumble_power), _seconds(seconds))

    def ShotChannel(self, kick_power, rumble_power, seconds, channel):
        self._dll.ShotChannel(_power(kick_power), _power(rumble_power), _seconds(seconds),
                              _channel(channel))

    def init_personalized(self, order):
        if len(order) != 6:
            raise ValueError("the channel order has six channel ids")
        self._dll.InitPersonalized((_I32 * 6)(*order))

    @staticmethod
    def _take_text(block):
        if not block:
            return None
        try:
            return ctypes.string_at(block).decode("utf-8", "replace")
        finally:
            _free_block(block)

    def list_channels_text(self):
        return self._take_text(self._dll.ListChannels())

    def list_connected_text(self):
        return self._take_text(self._dll.ListConnectedKestrabar())

    def list_channels(self):
        text = self.list_channels_text()
        return None if text is None else json.loads(text)

    def list_connected(self):
        text = self.list_connected_text()
        return None if text is None else json.loads(text)

    def init_channels(self, document):
        if not isinstance(document, (str, bytes)):
            document = json.dumps(document)
        if isinstance(document, str):
            document = document.encode("utf-8")
        return self._dll.InitChannels(document)

    def add_to_channel(self, channel, name):
        return self._dll.AddToChannel(_channel(channel), name.encode("utf-8"))

    def remove_from_channel(self, channel, name):
        return self._dll.RemoveFromChannel(_channel(channel), name.encode("utf-8"))

    def try_firmware_update(self, device, expected_version, update_request=bytes(100)):
        """The device's answer to the update request; "" when the versions
        are equal (no update request sent); None when the device did not
        answer (no version answer within 5 s: nothing more is sent; no update
        answer read), before initialisation or without a manager."""
        if len(update_request) != 100:
            raise ValueError("the update request is exactly 100 bytes")
        request = ctypes.create_string_buffer(bytes(update_request), 100)
        block = self._dll.TryFirmwareUpdate(device, _utf16(expected_version), request)
        if not block:
            return None
        try:
            units = []
            address = block
            while True:
                unit = ctypes.c_uint16.from_address(address).value
                if unit == 0:
                    break
                units.append(unit)
                address += 2
            return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le",
                                                                           "replace")
        finally:
            _free_block(block)

    def try_send_param(self, device, data):
        self._dll.TrySendParam(device, bytes(data), len(data))

"""ctypes binding of the KestrabarVR host library.

    import kestrabar
    lib = kestrabar.Library()                       # the product library
    lib = kestrabar.Library("path/to/libKestrabarVR_API_x64_sim.so")
    lib.InitRifle()
    lib.Kick(200)
    print(lib.list_connected())                      # parsed JSON

Every export is available under its own name with its C types set
(lib.KickChannel(200, kestrabar.RIFLE)). The command exports check their
arguments first: a power outside 0..255, a duration that is not a finite
32-bit float or a channel id outside the 32-bit range raises ValueError
instead of being wrapped by ctypes. The helpers below copy and free the text
blocks that the library returns. The simulator build's control exports and
test helpers are in lib.sim (None for the product build).
"""

import collections
import ctypes
import ctypes.util
import json
import math
import operator
import os
import sys

ALL, RIFLE, RIFLE_BUTT, RIFLE_BOLT, PISTOL1, PISTOL2, OTHER, VEST = range(8)
CHANNEL_KEYS = {RIFLE_BUTT: "rifleButt", RIFLE_BOLT: "rifleBolt", PISTOL1: "pistol1",
                PISTOL2: "pistol2", OTHER: "other", VEST: "vest"}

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
    value = operator.index(value)
    if not -2**31 <= value < 2**31:
        raise ValueError("channel id %d is outside the 32-bit range" % value)
    return value


def _default_path():
    """The product library next to this file, else its bare name for the
    system's library search (PATH, LD_LIBRARY_PATH, ...)."""
    here = os.path.dirname(os.path.abspath(__file__))
    name = "KestrabarVR_API_x64.dll" if sys.platform == "win32" else "libKestrabarVR_API_x64.so"
    beside = os.path.join(here, name)
    return beside if os.path.exists(beside) else name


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

    def wait_linked(self, device, timeout_ms=5000):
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


class Library:
    """One loaded library build. Attribute access reaches the raw exports."""

    def __init__(self, path=None):
        self.path = path or _default_path()
        self._dll = ctypes.CDLL(self.path)
        _declare(self._dll, _EXPORTS)
        self.sim = None
        if hasattr(self._dll, "KestrabarSimAddDevice"):
            _declare(self._dll, _SIM_EXPORTS)
            self.sim = Simulator(self._dll)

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

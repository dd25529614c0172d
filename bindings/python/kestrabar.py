"""ctypes binding of the KestrabarVR host library.

    import kestrabar
    lib = kestrabar.Library()                       # the product library
    lib = kestrabar.Library("path/to/libKestrabarVR_API_x64_sim.so")
    lib.InitRifle()
    lib.Kick(200)
    print(lib.list_connected())                      # parsed JSON

Every export is available under its own name with its C types set
(lib.KickChannel(200, kestrabar.RIFLE)); the helpers below copy and free the
text blocks that the library returns. The simulator build's control exports
are in lib.sim (None for the product build).
"""

import ctypes
import ctypes.util
import json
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
    # UTF-16 text from malloc: use try_firmware_update, which frees it.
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
}


def _default_path():
    here = os.path.dirname(os.path.abspath(__file__))
    name = "KestrabarVR_API_x64.dll" if sys.platform == "win32" else "libKestrabarVR_API_x64.so"
    return os.path.join(here, name)


def _declare(dll, table):
    for name, (result, arguments) in table.items():
        function = getattr(dll, name)
        function.restype = result
        function.argtypes = arguments


if sys.platform == "win32":
    _json_free = ctypes.windll.ole32.CoTaskMemFree  # ListChannels, ListConnectedKestrabar
    _c_free = ctypes.cdll.msvcrt.free               # TryFirmwareUpdate
else:
    _json_free = _c_free = ctypes.CDLL(ctypes.util.find_library("c") or None).free
_json_free.argtypes = [ctypes.c_void_p]
_json_free.restype = None
_c_free.argtypes = [ctypes.c_void_p]
_c_free.restype = None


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
            _json_free(block)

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
        return self._dll.AddToChannel(channel, name.encode("utf-8"))

    def remove_from_channel(self, channel, name):
        return self._dll.RemoveFromChannel(channel, name.encode("utf-8"))

    def try_firmware_update(self, device, expected_version, update_request=bytes(100)):
        """None before initialisation or without a manager, "" when no update
        was needed, otherwise the device's answer."""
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
            _c_free(block)

    def try_send_param(self, device, data):
        self._dll.TrySendParam(device, bytes(data), len(data))

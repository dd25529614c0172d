"""A game's side: loads the product library and calls its exports on
request. Reads one JSON request per line on standard input, answers each on
the file descriptor given as the second argument; the library's diagnostic
log goes to standard output, line-buffered. The extension set
(KestrabarVR_Ext.h) is answered with its structs as JSON objects."""

import ctypes
import json
import os
import sys

u8, i32, f32 = ctypes.c_uint8, ctypes.c_int32, ctypes.c_float
vp, cp = ctypes.c_void_p, ctypes.c_char_p
wp = ctypes.POINTER(ctypes.c_uint16)

SIGNATURES = {
    "InitRifle": (None, []),
    "InitPistol": (None, []),
    "SetActive": (None, [ctypes.c_bool]),
    "ResearchOnce": (None, []),
    "GetBatteryLevel": (u8, []),
    "Kick": (None, [u8]),
    "KickChannel": (None, [u8, i32]),
    "Rumble": (None, [u8, f32]),
    "RumbleChannel": (None, [u8, f32, i32]),
    "Shot": (None, [u8, u8, f32]),
    "ShotChannel": (None, [u8, u8, f32, i32]),
    "TestDevice": (None, [vp]),
    "TryFirmwareUpdate": (wp, [vp, wp, ctypes.POINTER(u8)]),
    "StopUpdateMode": (None, [vp]),
    "TrySendParam": (None, [vp, ctypes.POINTER(u8), i32]),
    "initTrigger": (None, []),
    "cancelTrigger": (None, []),
    "AddToChannel": (ctypes.c_bool, [i32, cp]),
    "ListChannels": (vp, []),
    "ListConnectedKestrabar": (vp, []),
    "GetFirstDevice": (vp, []),
}


class Status(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("state", i32), ("registered", i32), ("linked", i32),
                ("error", i32), ("reason", ctypes.c_char * 256)]


class DeviceInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("name", ctypes.c_char * 256), ("linked", ctypes.c_bool),
                ("battery_read", ctypes.c_bool), ("battery", u8), ("channels", ctypes.c_uint32),
                ("device", vp)]


class Event(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("type", i32), ("seconds", ctypes.c_double),
                ("device", ctypes.c_char * 256), ("value", i32), ("text", ctypes.c_char * 256)]


EXTENSIONS = {
    "KestrabarGetStatus": (ctypes.c_bool, [ctypes.POINTER(Status)]),
    "KestrabarGetDevices": (i32, [ctypes.POINTER(DeviceInfo), i32]),
    "KestrabarPollEvent": (ctypes.c_bool, [ctypes.POINTER(Event)]),
    "KestrabarShutdown": (None, []),
    "KestrabarVersion": (cp, []),
}


def as_dict(struct):
    out = {}
    for name, _ in struct._fields_:
        value = getattr(struct, name)
        out[name] = value.decode("utf-8", "replace") if isinstance(value, bytes) else value
    return out


def extension_call(lib, name):
    """The extension set's calls, their structs turned into JSON objects."""
    if name == "GetStatus":
        status = Status(size=ctypes.sizeof(Status))
        return as_dict(status) if lib.KestrabarGetStatus(ctypes.byref(status)) else None
    if name == "GetDevices":
        count = lib.KestrabarGetDevices(None, 0)
        devices = (DeviceInfo * max(count, 1))()
        for d in devices:
            d.size = ctypes.sizeof(DeviceInfo)
        got = lib.KestrabarGetDevices(devices, count)
        return [as_dict(d) for d in devices[:min(got, count)]]
    if name == "PollEvents":
        events = []
        event = Event(size=ctypes.sizeof(Event))
        while lib.KestrabarPollEvent(ctypes.byref(event)):
            events.append(as_dict(event))
            event = Event(size=ctypes.sizeof(Event))
        return events
    if name == "Shutdown":
        lib.KestrabarShutdown()
        return None
    if name == "Version":
        return lib.KestrabarVersion().decode()
    return None


def wide(text):
    units = text.encode("utf-16-le")
    buf = (ctypes.c_uint16 * (len(units) // 2 + 1))()
    for i in range(len(units) // 2):
        buf[i] = units[2 * i] | (units[2 * i + 1] << 8)
    return buf


def from_wide(ptr):
    units = []
    while ptr[len(units)] != 0:
        units.append(ptr[len(units)])
    return bytes(b for u in units for b in (u & 0xFF, u >> 8)).decode("utf-16-le")


def main():
    replies = os.fdopen(int(sys.argv[2]), "w", buffering=1)
    libc = ctypes.CDLL(None)
    libc.setvbuf(ctypes.c_void_p.in_dll(libc, "stdout"), None, 1, 0)  # _IOLBF
    libc.free.argtypes = [vp]
    lib = ctypes.CDLL(sys.argv[1])
    for name, (restype, argtypes) in SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    # A library without the extension set answers its calls with an error.
    extensions = all(hasattr(lib, name) for name in EXTENSIONS)
    for name, (restype, argtypes) in EXTENSIONS.items() if extensions else ():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes

    def text_result(ptr):
        if not ptr:
            return None
        text = ctypes.string_at(ptr).decode("utf-8", "replace")
        libc.free(ptr)
        return text

    for line in sys.stdin:
        request = json.loads(line)
        name, args = request["call"], request.get("args", [])
        result = None
        if name == "TryFirmwareUpdate":
            request_bytes = (u8 * 100)(*bytes.fromhex(args[2]))
            ptr = lib.TryFirmwareUpdate(args[0], wide(args[1]), request_bytes)
            if ptr:
                result = from_wide(ptr)
                libc.free(ctypes.cast(ptr, vp))
        elif name == "TrySendParam":
            data = bytes.fromhex(args[1])
            lib.TrySendParam(args[0], (u8 * max(len(data), 1))(*data), len(data))
        elif name in ("ListChannels", "ListConnectedKestrabar"):
            result = text_result(getattr(lib, name)())
        elif name == "AddToChannel":
            result = lib.AddToChannel(args[0], args[1].encode())
        elif name in ("GetStatus", "GetDevices", "PollEvents", "Shutdown", "Version"):
            if not extensions:
                replies.write(json.dumps({"error": "no extension set"}) + "\n")
                continue
            result = extension_call(lib, name)
        elif name == "exit":
            replies.write(json.dumps({"result": None}) + "\n")
            sys.stdout.flush()
            return
        else:
            result = getattr(lib, name)(*args)
        replies.write(json.dumps({"result": result}) + "\n")


if __name__ == "__main__":
    main()

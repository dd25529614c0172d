# Waits for a real device as a game does before its first kick: up to 30 s
# for a linked device whose battery level has been read (the link works),
# asking for a discovery pass each second. With no Bluetooth radio or no
# Bluetooth service the library's status says so within a second or two:
# the example stops at once with that reason instead of waiting on.
#   KESTRABAR_LIBRARY=build/default/libKestrabarVR_API_x64.so PYTHONPATH=bindings/python python3 examples/wait_for_device.py
# or, with the kestrabar wheel installed: python3 examples/wait_for_device.py
import sys
import time

import kestrabar

GIVE_UP = (kestrabar.State.NO_RADIO, kestrabar.State.NO_SERVICE)

lib = kestrabar.Library()   # KESTRABAR_LIBRARY's file, else the wheel's product library
lib.InitRifle()
deadline = time.monotonic() + 30
while not any(d["batteryLevel"] for d in lib.list_connected()["Connected"]):
    status = lib.status()
    if status.state in GIVE_UP:
        # No radio (259: no adapter, 100: every adapter off) or no service
        # (2: no system bus, 113: no bluetoothd, or a missing system library).
        sys.exit("no device: %s (error %d)" % (status.reason, status.error))
    if time.monotonic() > deadline:
        sys.exit("no device linked within 30 s: %s" % status.reason)
    time.sleep(1)
    lib.ResearchOnce()      # a pass now, not at the next 5 s period
lib.Kick(200)
print("kicked the rifle pair")  # kicked the rifle pair
lib.shutdown()

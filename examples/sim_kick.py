# Kicks a simulated device from Python (the README's example). With the
# kestrabar wheel installed: python3 examples/sim_kick.py. From the
# repository's root after building the default preset (scripts/demo.sh does):
#   PYTHONPATH=bindings/python KESTRABAR_LIBRARY=build/default/libKestrabarVR_API_x64_sim.so python3 examples/sim_kick.py
# The comment of each print line is what it prints.
import sys

import kestrabar

lib = kestrabar.Library(simulator=True)   # KESTRABAR_LIBRARY's file, else the wheel's own
sim = lib.sim
sim.set_time_scale(20)                    # the library's clock runs 20 times faster
sim.set_pipe_name("kestrabar-example-py")  # no companion application takes over
device = sim.add_device("KestrabarVR 0001")
lib.InitRifle()
if not sim.wait_linked(device):           # discovery passes come every 5 s (0.25 s here)
    sys.exit("the library did not link the device")
# The greeting, a rumble of power 204, then its end one second later.
print(sim.take_command(device))           # Command(kind='rumble', power=204)
print(sim.take_command(device))           # Command(kind='rumble', power=0)
lib.Kick(200)                             # the rifle pair; the device sits in rifleButt
command = sim.take_command(device)
print(command)                            # Command(kind='kick', power=200)
print(lib.status().state.name, [d.name for d in lib.devices()])  # LINKED ['KestrabarVR 0001']
lib.shutdown()                            # the devices stop, the library's threads end
sys.exit(0 if command == kestrabar.Command("kick", 200) else 1)

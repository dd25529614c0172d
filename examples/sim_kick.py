# Kicks a simulated device from Python. Run from the repository's root after
# building the default preset (scripts/demo.sh does): python3 examples/sim_kick.py
import os
import sys

sys.path.insert(0, "bindings/python")  # the binding, relative to the root
import kestrabar  # noqa: E402

lib = kestrabar.Library(os.environ.get("KESTRABAR_SIM_LIBRARY",
                                       "build/default/libKestrabarVR_API_x64_sim.so"))
sim = lib.sim
sim.set_time_scale(20)                    # the library's clock runs 20 times faster
sim.set_pipe_name("kestrabar-example-py")  # no companion application takes over
device = sim.add_device("KestrabarVR 0001")
lib.InitRifle()
if not sim.wait_linked(device, 5000):     # discovery passes come every 5 s (0.25 s here)
    sys.exit("the library did not link the device")
print(sim.take_command(device))           # the greeting: Command(kind='rumble', power=204)
print(sim.take_command(device))           # its end, one second later: power=0
lib.Kick(200)                             # the rifle pair; the device sits in rifleButt
command = sim.take_command(device)
print(command)                            # Command(kind='kick', power=200)
sys.exit(0 if command == kestrabar.Command("kick", 200) else 1)

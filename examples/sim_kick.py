# Kicks a simulated device from Python (the README's example). From the
# repository's root after building the default preset (scripts/demo.sh does):
#   KESTRABAR_LIBRARY=build/default/libKestrabarVR_API_x64_sim.so python3 examples/sim_kick.py
# or anywhere once the kestrabar wheel is installed: python3 sim_kick.py
import sys

sys.path.insert(0, "bindings/python")  # the binding in the repository; the wheel needs none
import kestrabar  # noqa: E402

lib = kestrabar.Library(simulator=True)   # KESTRABAR_LIBRARY's file, else the wheel's own
sim = lib.sim
sim.set_time_scale(20)                    # the library's clock runs 20 times faster
sim.set_pipe_name("kestrabar-example-py")  # no companion application takes over
device = sim.add_device("KestrabarVR 0001")
lib.InitRifle()
if not sim.wait_linked(device):           # discovery passes come every 5 s (0.25 s here)
    sys.exit("the library did not link the device")
print(sim.take_command(device))           # the greeting: Command(kind='rumble', power=204)
print(sim.take_command(device))           # its end, one second later: power=0
lib.Kick(200)                             # the rifle pair; the device sits in rifleButt
command = sim.take_command(device)
print(command)                            # Command(kind='kick', power=200)
print(lib.status().state, [d.name for d in lib.devices()])  # State.LINKED ['KestrabarVR 0001']
lib.shutdown()                            # the devices stop, the library's threads end
sys.exit(0 if command == kestrabar.Command("kick", 200) else 1)

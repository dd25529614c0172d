// The stops of timed rumbles: one thread for every device of every manager,
// instead of a thread per rumble. A device has at most one stop waiting, the
// one of its latest timed rumble (an earlier one would send nothing: the
// later rumble owns the stop from the moment it was sent).
#pragma once

#include <cstdint>

namespace kvr {

class KestrabarVRDevice;

// What sends a stop when it is due: a manager's device I/O, which sends it
// only if no later timed rumble owns the device's stop. A plain function
// and its context, so the timers need nothing of the part that sends.
struct RumbleStopSender {
  void (*send)(void* context, KestrabarVRDevice* device, int32_t generation);
  void* context;
};

// Has `sender` send its rumble stop to `device` at `deadline_ns` (library clock)
// if the device's rumble generation is still `generation` then, replacing
// any stop that waits for the device. Never waits for the timer thread;
// starts it with the first stop (a start that fails is tried again with the
// next stop or by ensureRumbleStopTimer, the stops waiting meanwhile).
void scheduleRumbleStop(RumbleStopSender sender, KestrabarVRDevice* device, int32_t generation,
                        int64_t deadline_ns);

// Starts the timer thread if stops wait for it and it could not be started
// before; each manager cycle calls it, so no stop waits for a later rumble.
void ensureRumbleStopTimer();

// Shutdown: drops every waiting stop (the devices are sent theirs by the
// teardown), ends the timer thread and takes no stop until
// openRumbleStopTimer(), which an initialisation calls.
void stopRumbleStopTimer();
void openRumbleStopTimer();

// Stops waiting now, for tests.
int waitingRumbleStops();

}  // namespace kvr

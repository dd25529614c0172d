// Monotonic clock and sleeps. Every period and time-out of the library goes
// through here, so the simulator can run time faster than real time.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Nanoseconds of the library's monotonic clock (scaled in the simulator).
int64_t clockNowNs();
// Sleeps for `ms` milliseconds of the library's clock; <= 0 returns at once.
void sleepMs(int64_t ms);
// Sleeps whole seconds of the library's clock; <= 0 returns at once.
void sleepSeconds(int32_t seconds);
// Converts a span of the library's clock to real milliseconds (for time-outs
// given to the operating system), at least 1 for a positive span.
int64_t clockToRealMs(int64_t clock_ms);

}  // namespace kvr::platform

namespace kvr::platform {
// Runs the library's clock `factor` times faster than real time (values <= 0
// are ignored). Only the simulator build calls it, before initialisation.
void clockSetScale(double factor);
}  // namespace kvr::platform

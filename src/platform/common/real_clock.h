// The two primitives of real time that each operating-system backend
// provides; common/clock.cpp builds the library's scaled clock on them.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Nanoseconds of a monotonic real-time clock (any origin).
int64_t realClockNs();
// Sleeps at least `ns` nanoseconds of real time; <= 0 returns at once.
void realSleepNs(int64_t ns);

}  // namespace kvr::platform

// Monotonic clocks and sleeps. Every period and time-out of the library goes
// through here, so the simulator can run time faster than real time.
//
// Each backend provides the two real-time primitives (realClockNs,
// realSleepNs); platform/common/clock.cpp builds the library's scaled clock
// on them.
#pragma once

#include <cstdint>

namespace kvr::platform {

// None of these fails. The clocks and conversions never block and may be
// read with any lock held; the sleeps block, so their caller holds no lock
// of the library.

// Nanoseconds of a monotonic real-time clock (any origin), never scaled: for
// time limits handed to the operating system and waits on other threads.
int64_t realClockNs();
// Sleeps at least `ns` nanoseconds of real time; <= 0 returns at once.
void realSleepNs(int64_t ns);
// Milliseconds of the real-time clock.
inline int64_t realClockMs() { return realClockNs() / 1000000; }

// Nanoseconds of the library's monotonic clock (scaled in the simulator).
int64_t clockNowNs();
// Sleeps for `ms` milliseconds of the library's clock (ms / scale real
// milliseconds); <= 0 returns at once, and so does any sleep while
// interruptSleeps is on.
void sleepMs(int64_t ms);
// Sleeps whole seconds of the library's clock; <= 0 returns at once.
void sleepSeconds(int32_t seconds);
// While on, sleepMs and sleepSeconds return at once, and those in progress
// end now: a shutdown lets every worker loop see its stop flag without
// waiting out its period.
void interruptSleeps(bool on);
// Converts a span of the library's clock to real milliseconds (for time-outs
// given to the operating system), at least 1 for a positive span.
int64_t clockToRealMs(int64_t clock_ms);
// The same in nanoseconds, for waits that must end on time; 0 for a span of
// 0 or less.
int64_t clockToRealNs(int64_t clock_ns);

// Runs the library's clock `factor` times faster than real time (values <= 0
// are ignored). Only the simulator build calls it, before initialisation.
void clockSetScale(double factor);

}  // namespace kvr::platform

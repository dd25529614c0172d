// Real time on POSIX: CLOCK_MONOTONIC and nanosleep.
#include "platform/clock.h"

#include <ctime>

namespace kvr::platform {

// Counts nanoseconds from an arbitrary start, so only differences between readings mean anything.
int64_t realClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void realSleepNs(int64_t ns) {
  if (ns <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // A signal cuts nanosleep short and leaves the unslept rest in ts, which the next pass sleeps.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace kvr::platform

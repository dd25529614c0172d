// The simulated devices' battery reports: a worker sends each linked device's
// level once per battery period of the library's (scaled) clock.
#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "platform/sim/sim_state.h"

namespace kvr::sim {

namespace {

// Sleep slice in the library's clock, so a time scale set after the worker
// started takes effect within one slice.
constexpr int64_t kSliceMs = 100;

void sendBatteryLevels(State& s) {
  MutexLock lock(s.mutex);
  for (Device* device : s.devices) {
    if (device->battery < 0) continue;
    const int fd = currentDeviceFd(s, *device);
    if (fd < 0) continue;
    const auto level = static_cast<uint8_t>(device->battery);
    writeDeviceEnd(fd, &level, 1);
  }
}

void batteryLoop(State* s) {
  constexpr int64_t kPeriodNs = kBatteryPeriodMs * 1000000;
  int64_t due = platform::clockNowNs() + kPeriodNs;
  for (;;) {
    const int64_t now = platform::clockNowNs();
    if (now < due) {
      // Real sleeps: the library's own sleeps are cut short during a
      // shutdown, and a simulated device must not spin meanwhile.
      platform::realSleepNs(platform::clockToRealNs(std::min(kSliceMs * 1000000, due - now)));
      continue;
    }
    sendBatteryLevels(*s);
    due += kPeriodNs;
    // After a jump of the clock (a larger time scale), restart the rhythm
    // instead of sending a burst of late reports.
    if (due <= now) due = now + kPeriodNs;
  }
}

}  // namespace

void startBatteryWorker(State& s) {
  if (s.battery_worker_started) return;
  std::thread(batteryLoop, &s).detach();
  s.battery_worker_started = true;
}

}  // namespace kvr::sim

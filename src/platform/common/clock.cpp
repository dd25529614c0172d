#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace kvr::platform {

namespace {

std::atomic<double> g_scale{1.0};

// Real time at the first reading; the scaled clock counts from there so that
// large factors cannot overflow.
int64_t realBaseNs() {
  static const int64_t base = realClockNs();
  return base;
}

// Sleeps wait on this, so a shutdown can cut them short. Allocated once and
// never freed: sleeping threads may outlive every other object.
struct Sleepers {
  std::mutex lock;
  std::condition_variable wake;
  bool interrupted = false;
};

Sleepers& sleepers() {
  static Sleepers* const instance = new Sleepers;
  return *instance;
}

}  // namespace

void interruptSleeps(bool on) {
  Sleepers& s = sleepers();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.interrupted = on;
  }
  if (on) s.wake.notify_all();
}

void clockSetScale(double factor) {
  if (factor > 0 && std::isfinite(factor)) g_scale.store(factor);
}

int64_t clockNowNs() {
  const int64_t base = realBaseNs();
  const double scale = g_scale.load(std::memory_order_relaxed);
  const int64_t elapsed = realClockNs() - base;
  if (scale == 1.0) return elapsed;
  return static_cast<int64_t>(static_cast<double>(elapsed) * scale);
}

void sleepMs(int64_t ms) {
  if (ms <= 0) return;
  const double scale = g_scale.load(std::memory_order_relaxed);
  const auto real =
      std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(ms) * 1e6 / scale));
  Sleepers& s = sleepers();
  std::unique_lock<std::mutex> hold(s.lock);
  s.wake.wait_for(hold, real, [&s] { return s.interrupted; });
}

void sleepSeconds(int32_t seconds) {
  if (seconds > 0) sleepMs(static_cast<int64_t>(seconds) * 1000);
}

int64_t clockToRealNs(int64_t clock_ns) {
  if (clock_ns <= 0) return 0;
  const double scale = g_scale.load(std::memory_order_relaxed);
  return static_cast<int64_t>(std::ceil(static_cast<double>(clock_ns) / scale));
}

int64_t clockToRealMs(int64_t clock_ms) {
  if (clock_ms <= 0) return 0;
  const double scale = g_scale.load(std::memory_order_relaxed);
  const auto real = static_cast<int64_t>(std::ceil(static_cast<double>(clock_ms) / scale));
  return real < 1 ? 1 : real;
}

}  // namespace kvr::platform

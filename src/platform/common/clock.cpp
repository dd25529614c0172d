#include "platform/clock.h"

#include <atomic>
#include <cmath>

namespace kvr::platform {

namespace {

std::atomic<double> g_scale{1.0};

// Real time at the first reading; the scaled clock counts from there so that
// large factors cannot overflow.
int64_t realBaseNs() {
  static const int64_t base = realClockNs();
  return base;
}

}  // namespace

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
  realSleepNs(static_cast<int64_t>(static_cast<double>(ms) * 1e6 / scale));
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

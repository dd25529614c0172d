/*
 * Turns termination signals into a flag that ordinary code polls. The handler does nothing but
 * store two atomics, and sleepUnlessInterrupted watches the flag while it waits.
 */
#include "interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace kestrabar {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};

extern "C" void onInterrupt(int signal) {
  // The number is stored before the flag, so whoever sees interrupted() return true also finds the
  // signal.
  g_signal = signal;
  g_interrupted = true;
}

void handleWith(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
#if defined(SIGHUP)
  std::signal(SIGHUP, handler);
#endif
}

}  // namespace

void catchInterrupts() { handleWith(onInterrupt); }

void releaseInterrupts() { handleWith(SIG_DFL); }

bool interrupted() { return g_interrupted; }

int interruptSignal() { return g_signal; }

bool sleepUnlessInterrupted(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  while (!g_interrupted) {
    const auto now = Clock::now();
    if (now >= until) return true;
    // Sleeps in slices of at most 10 ms to notice the flag soon: 25 ms becomes roughly 10, 10 and
    // 5.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(10)));
  }
  return false;
}

}  // namespace kestrabar

#include "interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kestrabar {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};

extern "C" void onInterrupt(int signal) {
  g_signal = signal;
  g_interrupted = true;
}

#if defined(_WIN32)
// Closing the console window (or logging off) ends the process once this
// handler returns, or after about 5 s: it holds the process meanwhile, so
// that the tool's stop (the companion's shutdown) runs; the tool's exit
// ends the process under it.
BOOL WINAPI onConsoleClosing(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;  // Ctrl-C and Ctrl-Break come as SIGINT
  }
  g_signal = SIGTERM;
  g_interrupted = true;
  Sleep(4500);
  return TRUE;
}
#endif

void handleWith(void (*handler)(int)) {
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleClosing, handler != SIG_DFL ? TRUE : FALSE);
#endif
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

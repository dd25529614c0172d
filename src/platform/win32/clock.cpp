// Real time on Windows: the performance counter and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace kvr::platform {

int64_t realClockNs() {
  // The counter frequency is fixed at boot; read it once.
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? static_cast<int64_t>(f.QuadPart) : int64_t{1};
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const int64_t ticks = now.QuadPart;
  // Whole seconds and the remainder apart, so the product cannot overflow.
  return (ticks / frequency) * 1000000000 + (ticks % frequency) * 1000000000 / frequency;
}

void realSleepNs(int64_t ns) {
  if (ns <= 0) return;
  int64_t ms = (ns + 999999) / 1000000;
  // Sleep takes 32 bits; INFINITE (all bits set) must never be passed.
  while (ms > 0) {
    const DWORD part = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    Sleep(part);
    ms -= part;
  }
}

}  // namespace kvr::platform

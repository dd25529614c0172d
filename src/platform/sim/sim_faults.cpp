// Fault injection of the simulator build: KestrabarSimFailNext makes the
// next N operations of a kind fail as if the system had refused them.
#include <atomic>

#include "KestrabarVR_Sim.h"
#include "platform/faults.h"

namespace kvr::platform {

namespace {

// Lock-free, so any thread may ask at any moment, also while exiting.
std::atomic<int> g_left[kFaultKinds];

}  // namespace

bool faultInjected(Fault kind) {
  std::atomic<int>& left = g_left[static_cast<int>(kind)];
  int now = left.load(std::memory_order_relaxed);
  while (now > 0) {
    if (left.compare_exchange_weak(now, now - 1)) return true;
  }
  return false;
}

}  // namespace kvr::platform

extern "C" KESTRABARVR_API int KestrabarSimFailNext(int kind, int count) {
  if (kind < 0 || kind >= kvr::platform::kFaultKinds || count < 0) return -1;
  kvr::platform::g_left[kind].store(count);
  return 0;
}

extern "C" KESTRABARVR_API int KestrabarSimFaultsLeft(int kind) {
  if (kind < 0 || kind >= kvr::platform::kFaultKinds) return -1;
  return kvr::platform::g_left[kind].load();
}

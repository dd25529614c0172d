#include "session/session.h"

#include <atomic>

#include "base/mutex.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/process_lifetime.h"
#include "log/log.h"

namespace kvr {

namespace {

std::atomic<bool> g_initialized{false};
std::atomic<BluetoothManager*> g_bluetooth_manager{nullptr};
std::atomic<PipeManager*> g_pipe_manager{nullptr};

// Managers are swapped (retired, rebuilt) only while this is set: from
// initialisation to the start of a shutdown. The lock makes the test and
// the swap one step; it is held for the swap of the pointer and the build
// of a manager (no I/O), never for the teardown of the retired one.
struct Swaps {
  Mutex lock;
  bool accepted KVR_GUARDED_BY(lock) = false;
};

Swaps& swaps() {
  static Swaps* const instance = new Swaps;
  return *instance;
}

// Takes the current manager out, if swaps are accepted; the caller tears
// it down outside the lock.
BluetoothManager* takeCurrentManager() {
  Swaps& s = swaps();
  MutexLock lock(s.lock);
  if (!s.accepted) return nullptr;
  return g_bluetooth_manager.exchange(nullptr);
}

// The order and groups of the initialisation (set once by it), and whether
// a rebuild's manager could not be built yet.
struct PendingRebuild {
  Mutex lock;
  ChannelOrder order KVR_GUARDED_BY(lock){};
  ChannelGroups groups KVR_GUARDED_BY(lock);
  bool waiting KVR_GUARDED_BY(lock) = false;
};

PendingRebuild& pendingRebuild() {
  static PendingRebuild* const pending = new PendingRebuild;
  return *pending;
}

}  // namespace

namespace session {

bool initialized() { return g_initialized.load(); }

bool claimInitialization() {
  if (g_initialized.exchange(true)) return false;
  Swaps& s = swaps();
  MutexLock lock(s.lock);
  s.accepted = true;
  return true;
}

void releaseInitialization() {
  {
    Swaps& s = swaps();
    MutexLock lock(s.lock);
    s.accepted = false;
  }
  g_initialized = false;
}

BluetoothManager* buildManager(const ChannelOrder& order, const ChannelGroups& groups) noexcept {
  try {
    return new BluetoothManager(order, groups);
  } catch (...) {
    logNarrow(LogLevel::kWarning, "Bluetooth : could not build a device manager\n");
    return nullptr;
  }
}

BluetoothManager* manager() { return g_bluetooth_manager.load(); }

void setManager(BluetoothManager* manager) { g_bluetooth_manager = manager; }

void retireManager() {
  if (BluetoothManager* current = takeCurrentManager()) current->disconnectAll();
}

void storeSettings(const ChannelOrder& order, const ChannelGroups& groups) {
  PendingRebuild& pending = pendingRebuild();
  MutexLock lock(pending.lock);
  pending.order = order;
  pending.groups = groups;
}

bool rebuildManager() {
  retireManager();
  PendingRebuild& pending = pendingRebuild();
  {
    MutexLock lock(pending.lock);
    pending.waiting = true;
  }
  return finishRebuild();
}

bool finishRebuild() {
  PendingRebuild& pending = pendingRebuild();
  MutexLock lock(pending.lock);
  if (!pending.waiting) return true;
  Swaps& s = swaps();
  MutexLock swap(s.lock);
  if (!s.accepted) {
    pending.waiting = false;
    return true;
  }
  // The initialisation's order and groups, so a game's own order and the
  // player's pinned channels survive a takeover.
  BluetoothManager* built = buildManager(pending.order, pending.groups);
  if (built == nullptr) return false;
  pending.waiting = false;
  g_bluetooth_manager = built;
  return true;
}

PipeManager* companionLink() { return g_pipe_manager.load(); }

void setCompanionLink(PipeManager* link) {
  // Never freed, like the managers: a shutdown forgets the link while its
  // watcher may still be on its way out.
  if (link != nullptr) keepForProcessLife(link);
  g_pipe_manager = link;
}

void beginShutdown() {
  Swaps& s = swaps();
  MutexLock lock(s.lock);
  s.accepted = false;
}

void endShutdown() {
  // Exports behave as before initialisation from here on.
  g_initialized = false;
  BluetoothManager* current = nullptr;
  {
    Swaps& s = swaps();
    MutexLock lock(s.lock);
    current = g_bluetooth_manager.exchange(nullptr);
  }
  if (current != nullptr) current->disconnectAll();
  {
    PendingRebuild& pending = pendingRebuild();
    MutexLock lock(pending.lock);
    pending.waiting = false;
  }
  g_pipe_manager = nullptr;
}

}  // namespace session

}  // namespace kvr

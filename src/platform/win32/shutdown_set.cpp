/*
 * Holds one process-wide list of socket values behind a mutex; each function keeps the lock for
 * its whole search or change, so threads may mark, query and forget concurrently.
 */
#include "platform/win32/shutdown_set.h"

#include <algorithm>
#include <vector>

#include "base/mutex.h"

namespace kvr::platform::win32 {

namespace {

// Allocated once and never freed: worker threads may still use it while the
// process exits.
struct ShutdownSet {
  Mutex mutex;
  std::vector<uint64_t> sockets KVR_GUARDED_BY(mutex);
};

ShutdownSet& shutdownSet() {
  static ShutdownSet* set = new ShutdownSet;
  return *set;
}

}  // namespace

void markShutDown(uint64_t socket) {
  ShutdownSet& set = shutdownSet();
  MutexLock lock(set.mutex);
  // Marking a socket twice leaves one entry, so the list holds no duplicates.
  if (std::find(set.sockets.begin(), set.sockets.end(), socket) == set.sockets.end()) {
    set.sockets.push_back(socket);
  }
}

bool isShutDown(uint64_t socket) {
  ShutdownSet& set = shutdownSet();
  MutexLock lock(set.mutex);
  return std::find(set.sockets.begin(), set.sockets.end(), socket) != set.sockets.end();
}

void forgetShutDown(uint64_t socket) {
  ShutdownSet& set = shutdownSet();
  MutexLock lock(set.mutex);
  // For a value never marked, remove returns end() and nothing is erased.
  set.sockets.erase(std::remove(set.sockets.begin(), set.sockets.end(), socket), set.sockets.end());
}

}  // namespace kvr::platform::win32

/*
 * Keeps a mutex-guarded count of running threads, raised by threadStarting and lowered by
 * threadEnded, which also wakes callers blocked in waitLibraryThreads.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace kvr::platform {

namespace {

// Allocated once and never freed: threads end into it until the process is
// gone.
struct Census {
  std::mutex lock;
  std::condition_variable changed;
  int alive = 0;
};

Census& census() {
  static Census* const instance = new Census;
  return *instance;
}

}  // namespace

void threadStarting() {
  Census& c = census();
  std::lock_guard<std::mutex> hold(c.lock);
  ++c.alive;
}

void threadEnded() {
  Census& c = census();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    --c.alive;
  }
  // Wakes all waiters, since each may have a different at_most.
  c.changed.notify_all();
}

int libraryThreadsAlive() {
  Census& c = census();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.alive;
}

// Checks the count before waiting, so a zero timeout just polls; with 3 alive and at_most 1, two
// threads must end. False on timeout.
bool waitLibraryThreads(int at_most, int timeout_ms) {
  Census& c = census();
  std::unique_lock<std::mutex> hold(c.lock);
  return c.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&c, at_most] { return c.alive <= at_most; });
}

}  // namespace kvr::platform

// Starting the library's detached worker threads, and counting them, so a
// shutdown can wait until every one has ended.
#pragma once

#include <thread>
#include <utility>

#include "platform/faults.h"

namespace kvr::platform {

// The count of the library's threads alive. threadStarting() is called
// before a thread is created, threadEnded() as the last thing it does (or
// when its creation failed). The three never block; any thread, any lock.
void threadStarting();
void threadEnded();
int libraryThreadsAlive();
// Waits up to `timeout_ms` real milliseconds until at most `at_most` of the
// library's threads are alive; true if they are. Its caller holds no lock a
// library thread may need on its way out.
bool waitLibraryThreads(int at_most, int timeout_ms);

// Ends a counted thread's life in the count, on every way out of its body.
class CountedThreadEnd {
 public:
  CountedThreadEnd() = default;
  CountedThreadEnd(const CountedThreadEnd&) = delete;
  CountedThreadEnd& operator=(const CountedThreadEnd&) = delete;
  ~CountedThreadEnd() { threadEnded(); }
};

// Runs `body` on a new detached thread, without waiting for it to start.
// False, with nothing started, when no thread could be had (out of threads
// or memory, or an injected fault); never throws. Any thread, any lock (the
// new thread takes none of the caller's).
template <typename Body>
bool startDetachedThread(Body&& body) noexcept {
  try {
    if (faultInjected(Fault::kThreadStart)) return false;
  } catch (...) {
    return false;
  }
  threadStarting();
  try {
    std::thread([run = std::forward<Body>(body)]() mutable {
      CountedThreadEnd end;
      run();
    }).detach();
    return true;
  } catch (...) {
    threadEnded();
    return false;
  }
}

}  // namespace kvr::platform

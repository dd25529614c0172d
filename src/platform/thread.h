// Starting the library's detached worker threads.
#pragma once

#include <thread>
#include <utility>

#include "platform/faults.h"

namespace kvr::platform {

// Runs `body` on a new detached thread. False, with nothing started, when no
// thread could be had (out of threads or memory, or an injected fault);
// never throws.
template <typename Body>
bool startDetachedThread(Body&& body) noexcept {
  try {
    if (faultInjected(Fault::kThreadStart)) return false;
    std::thread(std::forward<Body>(body)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kvr::platform

// Receiving one byte within a time limit on a POSIX-style stream socket,
// shared by the simulator's and BlueZ's device sockets. On Windows the
// simulator's POSIX-style stand-in calls (platform/win32/sim_net.h) serve.
#pragma once

#if defined(_WIN32)
#include "platform/win32/sim_net.h"
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace kvr::platform {

// Waits until a byte has come on `fd`, the link is closed, it fails, or
// `timeout_ms` milliseconds of real time have passed (< 0: no limit), and
// receives the byte. On kError and kTimeout, `*error` is the reason (ETIMEDOUT
// for the time limit).
inline RecvResult waitForByte(int fd, uint8_t* byte, int timeout_ms, int* error) {
  if (fd < 0 || byte == nullptr) {
    *error = fd < 0 ? EBADF : EFAULT;
    return RecvResult::kError;
  }
  const int64_t deadline_ms = timeout_ms >= 0 ? realClockMs() + timeout_ms : 0;
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const int64_t left = deadline_ms - realClockMs();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return RecvResult::kError;
    }
    if (ready == 0) {
      *error = ETIMEDOUT;
      return RecvResult::kTimeout;
    }
    if ((entry.revents & POLLNVAL) != 0) {
      *error = EBADF;
      return RecvResult::kError;
    }
    // Readable, hung up or failed: the receive tells which.
    const auto got = recv(fd, byte, 1, MSG_DONTWAIT);
    if (got == 1) return RecvResult::kByte;
    if (got == 0) return RecvResult::kClosed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    *error = errno;
    return RecvResult::kError;
  }
}

}  // namespace kvr::platform

/*
 * Lets threads use a device's socket while another replaces or closes it. Sends and receives hold
 * a shared reference to the current Owned, whose handle is closed when the last reference goes, so
 * it can't be closed under a running call. replace swaps the socket under m_lock, then shuts the
 * old one down to end calls blocked on it. beginSend and endSend count the sends under way, which
 * sendLast waits for. Separately, a process-wide count of open sockets delays the socket library's
 * release until the last one is closed.
 */
#include "bluetooth/device_socket.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/errors.h"
#include "protocol/protocol.h"

namespace kvr {

namespace {
// Kept per thread, so lastError must be asked on the thread whose call failed.
thread_local int t_last_error = 0;

// Open device sockets of the process, and socket library releases that wait
// for the last of them to be closed.
struct OpenSockets {
  Mutex lock;
  int open KVR_GUARDED_BY(lock) = 0;
  int cleanups_owed KVR_GUARDED_BY(lock) = 0;
};
// Never freed: holders may be released while the process exits.
OpenSockets& openSockets() {
  static OpenSockets* const instance = new OpenSockets;
  return *instance;
}

void runCleanups(int count) {
  for (int i = 0; i < count; ++i) platform::sockCleanup();
}
}  // namespace

DeviceSocket::Owned::Owned(platform::SocketHandle h) : handle(h) {
  OpenSockets& s = openSockets();
  MutexLock lock(s.lock);
  ++s.open;
}

DeviceSocket::Owned::~Owned() {
  platform::sockClose(handle);
  OpenSockets& s = openSockets();
  int owed = 0;
  {
    MutexLock lock(s.lock);
    // The last close takes over the whole debt: with two releases owed, open going from 1 to 0
    // sets owed to 2, and both run after the lock is dropped.
    if (--s.open == 0) std::swap(owed, s.cleanups_owed);
  }
  runCleanups(owed);
}

// Filters out one answer line that arrives too late. Before the marker, other bytes pass through;
// from the marker up to a line end or zero byte, everything is dropped, both ends included. So x,
// marker, a, line end, y gives the reader x and y. A failed exchange reloads state, and the byte
// is judged again.
bool DeviceSocket::Owned::dropLateAnswerByte(uint8_t byte) {
  uint8_t state = late.load();
  for (;;) {
    if (state == kNoLateAnswer) return false;
    if (state == kBeforeMarker) {
      if (byte != protocol::kAnswerMarker) return false;
      if (late.compare_exchange_weak(state, kInLine)) return true;
      continue;
    }
    if (byte != protocol::kLineEnd && byte != 0) return true;
    if (late.compare_exchange_weak(state, kNoLateAnswer)) return true;
  }
}

void DeviceSocket::cleanupAfterLastSocket() {
  OpenSockets& s = openSockets();
  {
    MutexLock lock(s.lock);
    if (s.open > 0) {
      ++s.cleanups_owed;
      return;
    }
  }
  platform::sockCleanup();
}

std::shared_ptr<DeviceSocket::Owned> DeviceSocket::acquire() const {
  MutexLock lock(m_lock);
  return m_owned;
}

void DeviceSocket::replace(platform::SocketHandle handle) {
  std::shared_ptr<Owned> next;
  if (handle != platform::kInvalidSocket) {
    try {
      next = std::make_shared<Owned>(handle);
    } catch (...) {
      // No Owned took the handle over, so it would stay open if it weren't closed here.
      platform::sockClose(handle);
      throw;
    }
  }
  std::shared_ptr<Owned> previous;
  {
    MutexLock lock(m_lock);
    previous.swap(m_owned);
    m_owned = std::move(next);
    m_last_sent = false;
    m_termination_handle = handle;
  }
  if (previous) {
    // Set before the shutdown, so a receive ended by it finds the flag and reports an error
    // instead of a close by the device.
    previous->shut = true;
    platform::sockShutdown(previous->handle);
  }
}

bool DeviceSocket::valid() const { return acquire() != nullptr; }

std::shared_ptr<DeviceSocket::Owned> DeviceSocket::beginSend() {
  MutexLock lock(m_lock);
  if (m_last_sent || !m_owned) return nullptr;
  ++m_sending;
  return m_owned;
}

void DeviceSocket::endSend() {
  {
    MutexLock lock(m_lock);
    --m_sending;
  }
  m_sends_done.notify_all();
}

int DeviceSocket::sendOrUnlink(const void* bytes, int length, std::atomic<bool>& connected) {
  const auto owned = beginSend();
  if (!owned) {
    t_last_error = platform::kSockErrorNoSocket;
    connected = false;
    return -1;
  }
  const int sent = platform::sockSend(owned->handle, bytes, length);
  endSend();
  if (sent >= 0) return sent;
  t_last_error = platform::sockLastError();
  // Under the lock: a connection that replaces the socket sets its flag
  // after the replacement, so it is never undone here.
  MutexLock lock(m_lock);
  if (m_owned == owned) connected = false;
  return -1;
}

bool DeviceSocket::sendLast(const void* bytes, int length) {
  std::shared_ptr<Owned> owned;
  {
    std::unique_lock<Mutex> lock(m_lock);
    // Set before the wait: beginSend now refuses new sends, so m_sending can only fall. replace
    // clears the flag for the next socket.
    m_last_sent = true;
    // A send that is stuck on a full link is not waited for long: the
    // shutdown after this ends it.
    m_sends_done.wait_for(lock, std::chrono::milliseconds(kLastSendWaitMs),
                          [this]() KVR_NO_THREAD_SAFETY_ANALYSIS { return m_sending == 0; });
    owned = m_owned;
  }
  if (!owned) return false;
  return platform::sockSend(owned->handle, bytes, length) >= 0;
}

platform::RecvResult DeviceSocket::recvByte(uint8_t* byte, int timeout_ms) {
  const auto owned = acquire();
  if (!owned) {
    t_last_error = platform::kSockErrorNoSocket;
    return platform::RecvResult::kError;
  }
  // Fixed once, so dropped bytes use up the wait: of 100 ms, a byte dropped after 30 leaves about
  // 70.
  const int64_t deadline_ms = timeout_ms >= 0 ? platform::realClockMs() + timeout_ms : 0;
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      wait_ms = static_cast<int>(std::max<int64_t>(0, deadline_ms - platform::realClockMs()));
    }
    const auto result = platform::sockRecvByte(owned->handle, byte, wait_ms);
    if (result == platform::RecvResult::kError) t_last_error = platform::sockLastError();
    if (result == platform::RecvResult::kClosed && owned->shut) {
      t_last_error = platform::kSockErrorShutDown;
      return platform::RecvResult::kError;
    }
    if (result != platform::RecvResult::kByte || !owned->dropLateAnswerByte(*byte)) return result;
  }
}

void DeviceSocket::expectLateAnswer(bool marker_seen) {
  if (const auto owned = acquire()) owned->late = marker_seen ? kInLine : kBeforeMarker;
}

void DeviceSocket::forgetUnstartedLateAnswer() {
  if (const auto owned = acquire()) {
    uint8_t expected = kBeforeMarker;
    // Given up only while the marker is still awaited; once the line has begun, its remaining
    // bytes must still be dropped.
    owned->late.compare_exchange_strong(expected, kNoLateAnswer);
  }
}

void DeviceSocket::shutdown() {
  const auto owned = acquire();
  if (owned) {
    owned->shut = true;
    platform::sockShutdown(owned->handle);
  }
}

void DeviceSocket::close() { replace(platform::kInvalidSocket); }

void DeviceSocket::sendAtTermination(const void* bytes, int length) {
  // Read from an atomic, so this never waits for m_lock, which another thread might hold.
  const platform::SocketHandle handle = m_termination_handle.load();
  if (handle != platform::kInvalidSocket) platform::sockSendAtTermination(handle, bytes, length);
}

int DeviceSocket::lastError() { return t_last_error; }

}  // namespace kvr

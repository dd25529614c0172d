/*
 * Each operation copies the shared pointer under m_lock and makes its platform call after
 * releasing the lock, so a slow send or receive does not hold up replace() or close(). Failures
 * leave their code in a thread-local that lastError() reads.
 */
#include "bluetooth/DeviceSocket.h"

namespace kvr {

namespace {
// Error reported for an operation on a device that holds no socket
// (WSAENOTSOCK, the code Windows gives for a closed socket).
constexpr int kErrorNoSocket = 10038;
thread_local int t_last_error = 0;
}  // namespace

std::shared_ptr<DeviceSocket::Owned> DeviceSocket::acquire() const {
  MutexLock lock(m_lock);
  return m_owned;
}

void DeviceSocket::replace(platform::SocketHandle handle) {
  std::shared_ptr<Owned> next;
  if (handle != platform::kInvalidSocket) next = std::make_shared<Owned>(handle);
  // Declared outside the locked block so that, if this is the last reference, ~Owned closes the
  // handle after m_lock is released.
  std::shared_ptr<Owned> previous;
  {
    MutexLock lock(m_lock);
    previous.swap(m_owned);
    m_owned = std::move(next);
  }
  if (previous) platform::sockShutdown(previous->handle);
}

bool DeviceSocket::valid() const { return acquire() != nullptr; }

int DeviceSocket::send(const void* bytes, int length) {
  const auto owned = acquire();
  if (!owned) {
    t_last_error = kErrorNoSocket;
    return -1;
  }
  const int sent = platform::sockSend(owned->handle, bytes, length);
  // Read at once, before another socket call on this thread can overwrite it; a successful send
  // leaves the older code in place.
  if (sent < 0) t_last_error = platform::sockLastError();
  return sent;
}

platform::RecvResult DeviceSocket::recvByte(uint8_t* byte, int timeout_ms) {
  const auto owned = acquire();
  if (!owned) {
    t_last_error = kErrorNoSocket;
    return platform::RecvResult::kError;
  }
  const auto result = platform::sockRecvByte(owned->handle, byte, timeout_ms);
  if (result == platform::RecvResult::kError) t_last_error = platform::sockLastError();
  return result;
}

void DeviceSocket::shutdown() {
  const auto owned = acquire();
  if (owned) platform::sockShutdown(owned->handle);
}

void DeviceSocket::close() { replace(platform::kInvalidSocket); }

int DeviceSocket::lastError() { return t_last_error; }

}  // namespace kvr

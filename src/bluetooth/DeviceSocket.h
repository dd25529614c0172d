// A device's socket handle in a small reference-counted holder.
//
// Several threads use one device's socket (commands, keep-alive, battery,
// trigger, reply reader) while discovery may replace it and teardown may
// close it. Each operation takes a reference for the length of one call;
// closing shuts the socket down at once, so a pending receive returns, and the
// handle is released when the last user is done. A thread therefore never
// sends to or receives from a descriptor number that was reused by someone
// else.
#pragma once

#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "platform/sockets.h"

namespace kvr {

class DeviceSocket {
 public:
  DeviceSocket() = default;
  DeviceSocket(const DeviceSocket&) = delete;
  DeviceSocket& operator=(const DeviceSocket&) = delete;

  // Closes any previous socket and holds `handle` instead.
  void replace(platform::SocketHandle handle);
  bool valid() const;
  // One send call; -1 when there is no socket or the send failed.
  int send(const void* bytes, int length);
  // One byte; kError when there is no socket.
  platform::RecvResult recvByte(uint8_t* byte, int timeout_ms);
  // Shuts both directions down and keeps the handle.
  void shutdown();
  // Shuts down and lets go of the handle; it is released by its last user.
  void close();
  // Error code of the last failed operation of this thread.
  static int lastError();

 private:
  struct Owned {
    explicit Owned(platform::SocketHandle h) : handle(h) {}
    ~Owned() { platform::sockClose(handle); }
    platform::SocketHandle handle;
  };
  std::shared_ptr<Owned> acquire() const;

  mutable Mutex m_lock;
  std::shared_ptr<Owned> m_owned KVR_GUARDED_BY(m_lock);
};

}  // namespace kvr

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

#include <atomic>
#include <condition_variable>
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

  // Closes any previous socket and holds `handle` instead. When there is no
  // memory for the holder, `handle` is closed and the exception goes on.
  void replace(platform::SocketHandle handle);
  bool valid() const;
  // One send call; -1 when there is no socket or the send failed, and then
  // `connected` is cleared, unless the socket was replaced meanwhile: the
  // flag then belongs to the new link.
  int sendOrUnlink(const void* bytes, int length, std::atomic<bool>& connected);
  // One byte; kError when there is no socket, and when the receive ended
  // because this side shut the socket down. Bytes of a late answer (see
  // expectLateAnswer) are dropped, never returned.
  platform::RecvResult recvByte(uint8_t* byte, int timeout_ms);
  // An answer was given up on before its line end came: its bytes, from its
  // marker (or now, when `marker_seen`) up to and including its line end,
  // are dropped by every receive on this link.
  void expectLateAnswer(bool marker_seen);
  // A new request goes out: a late answer whose marker has not come yet is
  // no longer told apart from the new answer.
  void forgetUnstartedLateAnswer();
  // Sends `bytes` as the last packet the device gets on this socket: later
  // sends fail, and sends under way finish first (waited for up to
  // kLastSendWaitMs real ms). False when it could not be sent.
  bool sendLast(const void* bytes, int length) KVR_NO_THREAD_SAFETY_ANALYSIS;
  // At process termination, when every other thread is gone and may have
  // died holding the lock: one send on the open handle, taking no lock.
  void sendAtTermination(const void* bytes, int length);
  // Shuts both directions down and keeps the handle.
  void shutdown();
  // Shuts down and lets go of the handle; it is released by its last user.
  void close();
  // Error code of the last failed operation of this thread.
  static int lastError();
  // Releases the socket library (platform::sockCleanup) once no device
  // socket is open any more: now, or when the last one is released.
  static void cleanupAfterLastSocket();

 private:
  enum LateAnswer : uint8_t { kNoLateAnswer, kBeforeMarker, kInLine };
  struct Owned {
    explicit Owned(platform::SocketHandle h);
    ~Owned();
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Whether `byte` belongs to a late answer, moving through its states.
    bool dropLateAnswerByte(uint8_t byte);

    platform::SocketHandle handle;
    std::atomic<bool> shut{false};  // shut down by this side
    std::atomic<uint8_t> late{kNoLateAnswer};
  };
  std::shared_ptr<Owned> acquire() const;

  // Takes a reference for one send; null once sendLast has begun.
  std::shared_ptr<Owned> beginSend();
  void endSend();

  static constexpr int kLastSendWaitMs = 100;

  mutable Mutex m_lock;
  std::shared_ptr<Owned> m_owned KVR_GUARDED_BY(m_lock);
  int m_sending KVR_GUARDED_BY(m_lock) = 0;         // sends under way
  bool m_last_sent KVR_GUARDED_BY(m_lock) = false;  // sendLast has begun
  std::condition_variable_any m_sends_done;
  // The handle held now, for sendAtTermination only; invalid once closed.
  std::atomic<platform::SocketHandle> m_termination_handle{platform::kInvalidSocket};
};

}  // namespace kvr

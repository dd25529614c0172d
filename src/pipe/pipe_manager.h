// The link to the companion application: hands the devices over when the
// companion's pipe answers, forwards routed commands as text messages, and
// gives the devices back to a new manager when the pipe breaks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "bluetooth/channel_types.h"
#include "pipe/pipe_link.h"
#include "pipe/reply_code.h"
#include "platform/pipe.h"

namespace kvr {

namespace test {
struct PipeManagerPeer;
}

class PipeManager {
 public:
  // `start_watcher` false builds the link without its thread (component
  // tests).
  explicit PipeManager(bool start_watcher = true);
  // Only component tests destroy one (the library's is never freed).
  ~PipeManager();
  PipeManager(const PipeManager&) = delete;
  PipeManager& operator=(const PipeManager&) = delete;

  // Fails as the system would when the simulator injects a fault.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  // Whether the companion application holds the devices now.
  bool redirected() const { return m_redirected.load(); }
  // The battery figure of the companion's last reply.
  int32_t remoteBattery() const { return m_remote_battery.load(); }
  // Shutdown: the watcher ends at its next look at m_stop (sleeps are cut
  // short by then) and the pipe is let go.
  void stop();
  // Host threads: builds a command message and writes it; a pipe that cannot
  // take it before `deadline_ms` (platform::realClockMs) drops it. The
  // messages of one export share one deadline, kCommandWriteTimeoutMs after
  // the export began. Once one command write ran out of time, the following
  // ones wait for nothing: each is tried at once and dropped (counted) until
  // the pipe takes a write again or the link is given back, so a companion
  // that stopped reading costs the game one write limit per stall in all.
  void sendCommandMessage(uint8_t kind, uint8_t power, float seconds, int32_t channel,
                          int64_t deadline_ms = commandDeadlineMs()) KVR_EXCLUDES(m_message_lock);
  // The deadline of the pipe writes of an export that begins now.
  static int64_t commandDeadlineMs();

  // The code expected in a reply to `code`; 0 when none can be valid.
  int64_t expectedReplyCode(int64_t code) const;

  static constexpr int kCommandWriteTimeoutMs = 100;

  // Tests reach the fields and the watcher's steps through
  // tests/peers/pipe_manager_peer.h.
  friend struct test::PipeManagerPeer;

 private:
  // Fields, in declaration order.
  platform::PipeTimeouts m_timeouts{100, 100, 500, 100, 100};
  int32_t m_wait_s = 5;
  int32_t m_reply_size = 512;
  PipeLink m_pipe;
  const char16_t* m_pipe_name = nullptr;
  char m_message_kind[4] = {'9', '7', '8', 0};
  char m_code[10] = {};
  Mutex m_message_lock;
  char* m_message KVR_GUARDED_BY(m_message_lock) = nullptr;  // 17 bytes
  char* m_reply = nullptr;  // m_reply_size + 1 bytes; the watcher's only
  ReplyTest m_reply_test = kReplyTest;
  std::atomic<bool> m_stop{false};
  // The watcher's alone to write: setRedirected, and each reply's figure.
  std::atomic<bool> m_redirected{false};
  std::atomic<int32_t> m_remote_battery{0};

  // The watcher thread and its steps: open, handshake, take over, give back.
  void watchPipe();
  int32_t openPipe();
  void goBackToBluetooth();
  // Sets the redirect flag; a change is told to the host as an event.
  void setRedirected(bool redirected);
  int32_t readReply();
  bool isValidReply(const char* text);
  // "a|b": the handshake's text.
  static std::string joinFields(const char* a, const char* b);
  // The number after the second '|' of a reply, 0 when there is none.
  static int32_t replyBattery(const char* reply);

  // Builds one command message in m_message; returns its length in bytes,
  // 12, or 17 for a timed rumble (the NUL included).
  size_t buildCommandMessage(uint8_t kind, uint8_t power, float seconds, int32_t channel)
      KVR_REQUIRES(m_message_lock);
  // Writes `length` bytes as one pipe message, waiting at most `timeout_ms`
  // real milliseconds (< 0: no limit). 0 on success, -1 on failure. A write
  // that succeeds ends a stall of the command writes.
  int32_t writeMessage(const char* text, size_t length, int timeout_ms);

  // Time limit of a handshake write and of the wait for its reply.
  int replyTimeoutMs() const;
  // Writes the handshake; clears the reply on failure.
  int32_t writeHandshake();
  // One handshake: its write, the wait for the reply, the reply's test.
  enum class HandshakeResult { kValid, kWriteFailed, kNoReply, kInvalid };
  HandshakeResult exchangeHandshake();
  // A handshake before any takeover failed: closes the pipe and pauses,
  // leaving the manager alone.
  void abandonHandshake();
  void releaseBuffers();
};

// Reads a decimal number as atoi does (leading white space, a sign, digits
// up to the first other character), clamped to the int32 range.
int32_t saturatingAtoi(const char* text);

}  // namespace kvr

// The bounded queue between the threads that log and the one thread that
// writes the log out. Logging threads append whole lines and never wait for
// the destination; when the queue is full a line is dropped and counted, and
// a note of how many were dropped takes its place in the order once there is
// room again. The writer takes everything queued in one batch and writes it
// outside the lock. In the batch each message is framed by its length, its
// kind (a finished text, or a record of logNarrow or logWide (log/log.h)
// that the writer formats) and its level, so a log callback gets one
// message per call and a handler the message's level.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log.h"

namespace kvr {

class LogQueue {
 public:
  // `capacity`: bytes of queued lines, notes of dropped lines included.
  explicit LogQueue(size_t capacity);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Appends one line, or drops and counts it when it does not fit.
  void push(std::string_view line, LogLevel level = LogLevel::kInfo);
  // The same for a record of logNarrow or logWide whose first kFrameBytes
  // bytes are room for its frame (filled in here), so it is copied in one go.
  void pushRecord(char* framed, size_t length, LogLevel level);
  // Writer: waits for the next look at the queue, at most one a
  // millisecond: a burst gathers meanwhile, and logging threads wake nobody
  // (no system call on their side). After kIdleLooks empty looks in a row
  // the writer sleeps until the next line or wakeWriter(). False when there
  // is nothing to take.
  bool waitForLines();
  static constexpr int kIdleLooks = 500;
  // Makes a waiting writer return from waitForLines (to stop it).
  void wakeWriter();
  // Writer: swaps what is queued into `batch` (emptied first), without
  // waiting. The batch is written outside the lock.
  void take(std::string& batch);
  // Writer: the batch taken last is written, or given up (`ok` false): its
  // lines then count as dropped, and the note of the next batch says so.
  void written(bool ok = true);
  // Waits up to `timeout_ms` real milliseconds until every line pushed
  // before the call has been written; true if it was.
  bool waitWritten(int timeout_ms);
  // Lines dropped so far, for tests.
  uint64_t droppedTotal();

  // Around a fork() of the process: the forking thread holds the lock
  // across it, so no other thread holds it in the child. In the child the
  // queue starts empty (the parent writes what was queued) with no writer.
  void lockForFork();
  void unlockInParent();
  void resetInChild();

  // Calls `each(text, length, level)` for every message of a batch, in order.
  // Records are formatted here, on the writer's thread; one that formats to
  // nothing is left out.
  template <typename Each>
  static void forEachMessage(const std::string& batch, Each&& each) {
    std::string formatted;
    size_t at = 0;
    while (at + kFrameBytes <= batch.size()) {
      uint32_t length = 0;
      for (size_t i = 0; i < kLengthBytes; ++i) {
        length |= static_cast<uint32_t>(static_cast<unsigned char>(batch[at + i])) << (8 * i);
      }
      const char kind = batch[at + kLengthBytes];
      const auto level = static_cast<LogLevel>(batch[at + kLengthBytes + 1]);
      at += kFrameBytes;
      if (length > batch.size() - at) return;
      if (kind == kRecord) {
        formatted.clear();
        logFormatRecord(std::string_view(batch.data() + at, length), formatted);
        if (!formatted.empty()) each(formatted.data(), formatted.size(), level);
      } else {
        each(batch.data() + at, static_cast<size_t>(length), level);
      }
      at += length;
    }
  }
  // A frame: the length (4 bytes, lowest first), the kind and the level
  // (1 byte each).
  static constexpr size_t kLengthBytes = 4;
  static constexpr size_t kFrameBytes = kLengthBytes + 2;
  static constexpr char kText = 'T';
  static constexpr char kRecord = 'R';

  // The note that stands for `count` dropped lines.
  static std::string droppedNote(uint64_t count);

 private:
  // Appends the note of the lines dropped so far, if any; the room for it
  // is kept beyond the capacity.
  void appendDroppedNote();
  // Appends one framed message.
  void appendFramed(std::string_view text, LogLevel level);
  // Fills in the frame of `framed` (its first kFrameBytes bytes).
  static void writeFrame(char* framed, size_t content, char kind, LogLevel level);
  // Appends one message of `content` bytes with `append`, or drops it.
  template <typename Append>
  void pushEntry(size_t content, Append append);

  std::mutex m_lock;
  std::condition_variable m_ready;
  std::condition_variable m_done;
  const size_t m_capacity;
  std::string m_pending;          // framed messages
  size_t m_pending_text = 0;      // of which text bytes (what the capacity counts)
  uint64_t m_dropped = 0;         // dropped since the last note
  uint64_t m_dropped_total = 0;   // dropped in all
  bool m_writer_waiting = false;  // asleep until a line comes
  bool m_wake_writer = false;
  int m_idle_looks = 0;
  uint64_t m_pushed = 0;   // lines accepted (and notes), in order
  uint64_t m_taken = 0;    // of which the writer has taken this many
  uint64_t m_written = 0;  // and written this many
};

}  // namespace kvr

#include "log/log_queue.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace kvr {

namespace {

static_assert(LogQueue::kFrameBytes == logrecord::kFrameRoom, "a record keeps room for its frame");

// Room kept beyond the capacity for the note of dropped lines.
constexpr size_t kNoteRoom = 96;

}  // namespace

LogQueue::LogQueue(size_t capacity) : m_capacity(capacity) {
  // Text, the note, and the frames of the smallest messages (one byte each).
  m_pending.reserve((m_capacity + kNoteRoom) * (1 + kFrameBytes));
}

std::string LogQueue::droppedNote(uint64_t count) {
  char text[kNoteRoom];
  std::snprintf(text, sizeof text, "Dll interface : %llu log lines dropped\n",
                static_cast<unsigned long long>(count));
  return text;
}

void LogQueue::writeFrame(char* framed, size_t content, char kind, LogLevel level) {
  const auto length = static_cast<uint32_t>(content);
  for (size_t i = 0; i < kLengthBytes; ++i) framed[i] = static_cast<char>(length >> (8 * i));
  framed[kLengthBytes] = kind;
  framed[kLengthBytes + 1] = static_cast<char>(level);
}

void LogQueue::appendFramed(std::string_view text, LogLevel level) {
  char frame[kFrameBytes];
  writeFrame(frame, text.size(), kText, level);
  m_pending.append(frame, sizeof frame);
  m_pending.append(text);
  m_pending_text += text.size();
}

void LogQueue::appendDroppedNote() {
  if (m_dropped == 0) return;
  appendFramed(droppedNote(m_dropped), LogLevel::kWarning);
  m_dropped = 0;
  ++m_pushed;
}

void LogQueue::push(std::string_view line, LogLevel level) {
  if (!line.empty()) pushEntry(line.size(), [&] { appendFramed(line, level); });
}

void LogQueue::pushRecord(char* framed, size_t length, LogLevel level) {
  if (length <= kFrameBytes) return;
  const size_t content = length - kFrameBytes;
  writeFrame(framed, content, kRecord, level);
  // Frame and record in one copy.
  pushEntry(content, [&] {
    m_pending.append(framed, length);
    m_pending_text += content;
  });
}

template <typename Append>
void LogQueue::pushEntry(size_t content, Append append) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending_text + content > m_capacity) {
      ++m_dropped;
      ++m_dropped_total;
      return;
    }
    appendDroppedNote();
    append();
    ++m_pushed;
    wake = m_writer_waiting;
  }
  // Only a writer that sleeps needs the wake-up (a system call); one that
  // is writing takes this line with its next batch.
  if (wake) m_ready.notify_one();
}

bool LogQueue::waitForLines() {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto queued = [this] { return !m_pending.empty() || m_dropped > 0; };
  if (m_idle_looks >= kIdleLooks && !queued()) {
    m_writer_waiting = true;
    m_ready.wait(lock, [&] { return queued() || m_wake_writer; });
    m_writer_waiting = false;
  }
  m_ready.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_wake_writer; });
  m_wake_writer = false;
  m_idle_looks = queued() ? 0 : m_idle_looks + 1;
  return queued();
}

void LogQueue::wakeWriter() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wake_writer = true;
  }
  m_ready.notify_one();
}

void LogQueue::take(std::string& batch) {
  batch.clear();
  std::lock_guard<std::mutex> lock(m_lock);
  // Once, so that neither string allocates when they are swapped later.
  if (batch.capacity() < m_pending.capacity()) batch.reserve(m_pending.capacity());
  appendDroppedNote();
  // Both strings keep their reserved room, so no logging thread allocates.
  batch.swap(m_pending);
  m_pending_text = 0;
  m_taken = m_pushed;
}

void LogQueue::written(bool ok) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!ok) {
      m_dropped += m_taken - m_written;
      m_dropped_total += m_taken - m_written;
    }
    m_written = m_taken;
  }
  m_done.notify_all();
}

bool LogQueue::waitWritten(int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  // Not a plain lock: at process exit on Windows the writer may have been
  // ended by the system while it held the lock, and the exit must not hang.
  std::unique_lock<std::mutex> lock(m_lock, std::defer_lock);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  const uint64_t target = m_pushed;
  return m_done.wait_until(lock, deadline, [&] { return m_written >= target; });
}

void LogQueue::lockForFork() { m_lock.lock(); }

void LogQueue::unlockInParent() { m_lock.unlock(); }

void LogQueue::resetInChild() {
  // Waiters of the parent (its writer) do not exist here: the condition
  // variables start afresh, so their counts of waiters do not lose the
  // wake-ups of the child's own writer.
  new (&m_ready) std::condition_variable();
  new (&m_done) std::condition_variable();
  m_pending.clear();
  m_pending_text = 0;
  m_dropped = 0;
  m_writer_waiting = false;
  m_wake_writer = false;
  m_idle_looks = 0;
  m_taken = m_written = m_pushed;
  m_lock.unlock();
}

uint64_t LogQueue::droppedTotal() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dropped_total;
}

}  // namespace kvr

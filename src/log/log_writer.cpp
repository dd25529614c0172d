// The log's back end: one writer thread takes the lines that logging threads
// queue (log/log_queue.h), formats those queued as records, and writes them
// to the destination chosen by the environment variable KESTRABAR_LOG: unset
// or empty, standard output; "off", nothing; anything else, a file the lines
// are appended to. No logging thread ever waits for the destination.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "log/log.h"
#include "log/log_queue.h"
#include "platform/log_output.h"
#include "platform/module.h"

namespace kvr {

namespace {

// Queued bytes at most: a few thousand lines, far more than a burst of
// commands logs while the writer catches up.
constexpr size_t kQueueBytes = 256 * 1024;
// How long the exit of the process waits for queued lines, real ms.
constexpr int kExitFlushMs = 250;

struct LogWriter {
  LogQueue queue{kQueueBytes};
  platform::LogOutput output = platform::logStandardOutput();
  bool on_standard_output = true;  // not a file of KESTRABAR_LOG
  bool off = false;
  std::atomic<bool> running{false};
  std::mutex start_lock;

  // The host's callback or handler (one at most). `in_call` is set while
  // the writer calls it, and `call_generation` says which one it calls, so a
  // change can wait until the old one is no longer running. No lock is held
  // during a call.
  std::mutex callback_lock;
  std::condition_variable callback_idle;
  LogCallback callback = nullptr;
  LogHandler handler = nullptr;
  int32_t handler_min_level = 0;
  void* callback_user = nullptr;
  uint64_t generation = 0;
  uint64_t call_generation = 0;
  bool in_call = false;
  std::atomic<bool> has_callback{false};

  // A stop asked for by a shutdown, and the writer's end.
  bool stop_requested = false;  // under start_lock
  bool thread_alive = false;    // under start_lock
  std::condition_variable thread_ended;

  // The writer thread's buffers. Kept here, not on that thread's stack, so
  // a forked child (which has no such thread) still reaches the blocks.
  std::string batch;
  std::string text;
  std::string line;
};

// Set on the writer thread, so a callback that changes the callback or
// shuts the library down does not wait for itself.
thread_local bool t_on_writer = false;

// ASCII letters only: the one word compared is "off".
bool equalsIgnoringCase(const char* text, const char* lower) {
  for (; *text != '\0' && *lower != '\0'; ++text, ++lower) {
    const char c = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
    if (c != *lower) return false;
  }
  return *text == *lower;
}

void chooseDestination(LogWriter& writer) {
  const std::string setting = platform::logSetting();
  const char* choice = setting.c_str();
  if (*choice == '\0') return;
  if (equalsIgnoringCase(choice, "off")) {
    writer.off = true;
    return;
  }
  int error = 0;
  const platform::LogOutput file = platform::logOpenFile(choice, &error);
  if (file != platform::kNoLogOutput) {
    writer.output = file;
    writer.on_standard_output = false;
    return;
  }
  char line[1200];
  std::snprintf(line, sizeof line,
                "Dll interface : log file %.1000s cannot be opened (error %d), logging to "
                "standard output\n",
                choice, error);
  writer.queue.push(line);
}

LogWriter* g_writer = nullptr;  // set once, before any fork hook runs

// A fork() while other threads log: the forking thread holds the locks
// across it, so the child finds none held by a thread it does not have.
// The child has no writer thread (and no callback under way): its first
// line starts a writer, and its exit waits for none.
void beforeFork() {
  g_writer->start_lock.lock();
  g_writer->callback_lock.lock();
  g_writer->queue.lockForFork();
}

void afterForkInParent() {
  g_writer->queue.unlockInParent();
  g_writer->callback_lock.unlock();
  g_writer->start_lock.unlock();
}

void afterForkInChild() {
  LogWriter& log = *g_writer;
  log.queue.resetInChild();
  // No thread of the child waits on these.
  new (&log.callback_idle) std::condition_variable();
  new (&log.thread_ended) std::condition_variable();
  log.in_call = false;
  log.callback_lock.unlock();
  log.running.store(false);
  log.thread_alive = false;
  log.stop_requested = false;
  log.start_lock.unlock();
}

// Above every level: nothing is queued.
constexpr int kNoLevel = 4;

// Under callback_lock, after a change of the callback, handler or `off`.
void updateLowestLevel(LogWriter& writer) {
  int lowest = writer.off ? kNoLevel : 0;
  if (writer.callback != nullptr) lowest = 0;
  if (writer.handler != nullptr) lowest = std::clamp(writer.handler_min_level, 0, kNoLevel);
  g_log_lowest_level.store(lowest, std::memory_order_relaxed);
}

// Allocated once and never freed: the writer thread uses it until the
// process is gone.
LogWriter& writer() {
  static LogWriter* const instance = [] {
    auto* created = new LogWriter;
    chooseDestination(*created);
    updateLowestLevel(*created);
    g_writer = created;
    platform::logWatchForks(beforeFork, afterForkInParent, afterForkInChild);
    return created;
  }();
  return *instance;
}

// One handler call per line of a message, without its line breaks; empty
// lines are left out.
void deliverLines(LogHandler handler, void* user, LogLevel level, const char* text, size_t length,
                  std::string& line) {
  const char* const end = text + length;
  while (text < end) {
    const char* const stop = static_cast<const char*>(std::memchr(text, '\n', end - text));
    const char* const line_end = stop != nullptr ? stop : end;
    if (line_end > text) {
      line.assign(text, line_end);
      handler(user, static_cast<int32_t>(level), line.c_str());
    }
    text = line_end + 1;
  }
}

// Hands each message of `batch` to the callback or handler, one call at a
// time; what comes after both were taken away goes to the destination.
void deliverToCallback(LogWriter* writer, const std::string& batch, std::string& line,
                       std::string& rest) {
  rest.clear();
  LogQueue::forEachMessage(batch, [&](const char* text, size_t length, LogLevel level) {
    LogCallback callback = nullptr;
    LogHandler handler = nullptr;
    void* user = nullptr;
    {
      std::lock_guard<std::mutex> hold(writer->callback_lock);
      callback = writer->callback;
      user = writer->callback_user;
      if (writer->handler != nullptr && static_cast<int>(level) >= writer->handler_min_level) {
        handler = writer->handler;
      }
      if (callback == nullptr && writer->handler == nullptr) {
        if (!writer->off) rest.append(text, length);
        return;
      }
      if (callback == nullptr && handler == nullptr) return;  // below the handler's level
      writer->in_call = true;
      writer->call_generation = writer->generation;
    }
    try {
      if (callback != nullptr) {
        line.assign(text, length);
        callback(user, line.c_str());
      } else {
        deliverLines(handler, user, level, text, length, line);
      }
    } catch (...) {
      // A host callback that throws loses only its line.
    }
    {
      std::lock_guard<std::mutex> hold(writer->callback_lock);
      writer->in_call = false;
    }
    writer->callback_idle.notify_all();
  });
}

// Takes what is queued and writes it out (or hands it to the callback).
void writeBatch(LogWriter* writer) {
  std::string& batch = writer->batch;
  std::string& text = writer->text;
  writer->queue.take(batch);
  if (writer->has_callback.load()) {
    deliverToCallback(writer, batch, writer->line, text);
  } else {
    text.clear();
    LogQueue::forEachMessage(
        batch, [&text](const char* part, size_t length, LogLevel) { text.append(part, length); });
  }
  // A destination that fails loses this batch, counted as dropped lines;
  // the next one is tried anew.
  if (!text.empty() && writer->on_standard_output) {
    writer->output = platform::logFollowStandardOutput(writer->output);
  }
  const bool ok = text.empty() || platform::logWrite(writer->output, text.data(), text.size());
  writer->queue.written(ok);
}

void writeLoop(LogWriter* writer) {
  t_on_writer = true;
  platform::logPrepareWriterThread();
  for (;;) {
    // A stop is asked for before its wake-up: seen here, or it wakes the
    // wait below. What was queued until then is still written, the lines of
    // a shutdown called from the callback included.
    bool stopping = false;
    {
      std::lock_guard<std::mutex> hold(writer->start_lock);
      stopping = writer->stop_requested;
    }
    if (!stopping && !writer->queue.waitForLines()) continue;
    writeBatch(writer);
    if (stopping) break;
  }
  std::lock_guard<std::mutex> hold(writer->start_lock);
  writer->thread_alive = false;
  writer->thread_ended.notify_all();
}

void flushAtExit() {
  // At Windows' process termination the writer is gone, and the queue's
  // lock and condition variable may have died with it.
  if (platform::processTerminating()) return;
  logFlush(kExitFlushMs);
}

// Starts the writer thread with the first line. A thread that cannot be had
// now is tried again with the next line; lines wait in the queue meanwhile.
void ensureWriter(LogWriter& writer) {
  if (writer.running.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(writer.start_lock);
  if (writer.running.load()) return;
  // A writer that was asked to stop may still be on its way out.
  if (writer.thread_alive) return;
  // The thread runs this module's code for the rest of the process.
  platform::pinModule();
  writer.stop_requested = false;
  try {
    std::thread(writeLoop, &writer).detach();
  } catch (...) {
    return;
  }
  writer.thread_alive = true;
  writer.running.store(true, std::memory_order_release);
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(flushAtExit); });
}

}  // namespace

std::atomic<int> g_log_lowest_level{0};

void logSubmit(LogLevel level, const char* text, size_t length) {
  LogWriter& log = writer();
  if (!logWanted(level) || length == 0) return;
  log.queue.push(std::string_view(text, length), level);
  ensureWriter(log);
}

void logSubmitRecord(LogLevel level, char* record, size_t length) {
  LogWriter& log = writer();
  if (!logWanted(level) || length == 0) return;
  log.queue.pushRecord(record, length, level);
  ensureWriter(log);
}

bool logFlush(int timeout_ms) {
  LogWriter& log = writer();
  // The writer cannot wait for itself (a callback that flushes or shuts the
  // library down): what is queued is written once the callback returns.
  if (t_on_writer) return false;
  if (log.off && !log.has_callback.load()) return true;
  if (!log.running.load(std::memory_order_acquire)) return false;
  return log.queue.waitWritten(timeout_ms);
}

uint64_t logDroppedLines() { return writer().queue.droppedTotal(); }

namespace {

// Sets the callback or the handler (the other one goes), and returns once the
// one set before can no longer be called.
void setReceiver(LogCallback callback, LogHandler handler, void* user, int32_t min_level) {
  LogWriter& log = writer();
  std::unique_lock<std::mutex> hold(log.callback_lock);
  log.callback = callback;
  log.handler = handler;
  log.handler_min_level = min_level;
  log.callback_user = user;
  const uint64_t generation = ++log.generation;
  log.has_callback = callback != nullptr || handler != nullptr;
  updateLowestLevel(log);
  // Once this returns the callback set before is never called again: wait
  // for a call of it that is under way (not from within that call).
  if (t_on_writer) return;
  log.callback_idle.wait(
      hold, [&log, generation] { return !log.in_call || log.call_generation >= generation; });
}

}  // namespace

void logSetCallback(LogCallback callback, void* user) { setReceiver(callback, nullptr, user, 0); }

void logSetHandler(LogHandler handler, void* user, int32_t min_level) {
  setReceiver(nullptr, handler, user, min_level);
}

bool logStopWriter(int timeout_ms) {
  LogWriter& log = writer();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool flushed = logFlush(timeout_ms);
  std::unique_lock<std::mutex> hold(log.start_lock);
  if (!log.thread_alive) return flushed;
  log.stop_requested = true;
  log.running = false;
  hold.unlock();
  log.queue.wakeWriter();
  hold.lock();
  // From within the callback the writer ends once the callback returns.
  if (t_on_writer) return flushed;
  const bool ended =
      log.thread_ended.wait_until(hold, deadline, [&log] { return !log.thread_alive; });
  return flushed && ended;
}

}  // namespace kvr

// The log's back end: one writer thread takes the lines that logging threads
// queue (base/log_queue.h) and writes them to the destination chosen by the
// environment variable KESTRABAR_LOG: unset or empty, standard output; "off",
// nothing; anything else, a file the lines are appended to. No logging
// thread ever waits for the destination.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/log_queue.h"
#include "platform/clock.h"
#include "platform/log_output.h"
#include "platform/module.h"

namespace kvr {

namespace {

// Queued bytes at most: a few thousand lines, far more than a burst of
// commands logs while the writer catches up.
constexpr size_t kQueueBytes = 256 * 1024;
// How long the exit of the process waits for queued lines, real ms.
constexpr int kExitFlushMs = 250;
// How long the writer lets lines gather after the first one, real ns.
constexpr int64_t kGatherNs = 1000000;

struct LogWriter {
  LogQueue queue{kQueueBytes};
  platform::LogOutput output = platform::logStandardOutput();
  bool off = false;
  std::atomic<bool> running{false};
  std::mutex start_lock;
};

void chooseDestination(LogWriter& writer) {
  const std::string setting = platform::logSetting();
  const char* choice = setting.c_str();
  if (*choice == '\0') return;
  if (std::strcmp(choice, "off") == 0) {
    writer.off = true;
    return;
  }
  int error = 0;
  const platform::LogOutput file = platform::logOpenFile(choice, &error);
  if (file != platform::kNoLogOutput) {
    writer.output = file;
    return;
  }
  char line[1200];
  std::snprintf(line, sizeof line,
                "Dll interface : log file %.1000s cannot be opened (error %d), logging to "
                "standard output\n",
                choice, error);
  writer.queue.push(line);
}

// Allocated once and never freed: the writer thread uses it until the
// process is gone.
LogWriter& writer() {
  static LogWriter* const instance = [] {
    auto* created = new LogWriter;
    chooseDestination(*created);
    return created;
  }();
  return *instance;
}

void writeLoop(LogWriter* writer) {
  platform::logPrepareWriterThread();
  std::string batch;
  for (;;) {
    writer->queue.waitForLines();
    // The rest of a burst (a command logs a line per device) joins this
    // batch: one wake-up of this thread per burst, not one per line.
    platform::realSleepNs(kGatherNs);
    writer->queue.take(batch);
    // A destination that fails loses this batch; the next one is tried anew.
    platform::logWrite(writer->output, batch.data(), batch.size());
    writer->queue.written();
  }
}

void flushAtExit() { logFlush(kExitFlushMs); }

// Starts the writer thread with the first line. A thread that cannot be had
// now is tried again with the next line; lines wait in the queue meanwhile.
void ensureWriter(LogWriter& writer) {
  if (writer.running.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(writer.start_lock);
  if (writer.running.load()) return;
  // The thread runs this module's code for the rest of the process.
  platform::pinModule();
  try {
    std::thread(writeLoop, &writer).detach();
  } catch (...) {
    return;
  }
  writer.running.store(true, std::memory_order_release);
  std::atexit(flushAtExit);
}

}  // namespace

void logSubmit(const char* text, size_t length) {
  LogWriter& log = writer();
  if (log.off || length == 0) return;
  log.queue.push(std::string_view(text, length));
  ensureWriter(log);
}

bool logFlush(int timeout_ms) {
  LogWriter& log = writer();
  if (log.off) return true;
  if (!log.running.load(std::memory_order_acquire)) return false;
  return log.queue.waitWritten(timeout_ms);
}

uint64_t logDroppedLines() { return writer().queue.droppedTotal(); }

}  // namespace kvr

// The diagnostic log: printf-style lines, used by every layer. A logging
// thread records the format's address and its arguments by their C++ types
// (log/log_record.h) and hands the record to a bounded queue; the one
// writer thread formats the records and writes the lines out in order
// (log/log_writer.cpp), so lines never mix and no caller waits for the
// formatting or the destination. A full queue drops lines and counts them.
// A format is checked against its arguments when the call is compiled
// (log/log_format.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/log_format.h"
#include "log/log_record.h"

namespace kvr {

// The level of a message, set where it is written; the numbers are those of
// KestrabarLogLevel.
enum class LogLevel : uint8_t { kTrace = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Messages below this level are not recorded: nothing would show them (the
// log is off, or the host's handler takes only higher levels).
extern std::atomic<int> g_log_lowest_level;

inline bool logWanted(LogLevel level) {
  return static_cast<int>(level) >= g_log_lowest_level.load(std::memory_order_relaxed);
}

template <typename Char, typename... FormatArgs, typename... Args>
void logRecord(LogLevel level, char flavour, const logformat::Format<Char, FormatArgs...>& format,
               const Args&... args) {
  if (!logWanted(level)) return;
  logrecord::Builder record(flavour, format.text);
  [[maybe_unused]] int64_t last_int = -1;
  [[maybe_unused]] size_t index = 0;
  (record.argument(args, format.limits[index++], last_int), ...);
  record.submit(level);
}

// Narrow format: the C library's printf conversions, without positional
// arguments, %n, %m, long double and wide characters or strings.
template <typename... Args>
void logNarrow(LogLevel level, logformat::NarrowFormat<std::decay_t<Args>...> format,
               const Args&... args) {
  logRecord(level, logrecord::kNarrow, format, args...);
}

// UTF-16 format, written as UTF-8. Conversions: %s (const char16_t*), %d and
// %i (int), %u (unsigned), %c (int, one byte), %%; any other "%x" stands as
// it is.
template <typename... Args>
void logWide(LogLevel level, logformat::WideFormat<std::decay_t<Args>...> format,
             const Args&... args) {
  logRecord(level, logrecord::kWide, format, args...);
}

// Hands one finished message to the writer thread.
void logSubmit(LogLevel level, const char* text, size_t length);
// Writer: appends the text of a record made by logNarrow or logWide.
void logFormatRecord(std::string_view record, std::string& out);
// Waits up to `timeout_ms` real milliseconds until every message handed over
// so far is written; true if it was (also when the log is off).
bool logFlush(int timeout_ms);
// Messages dropped so far because the queue was full.
uint64_t logDroppedLines();

// The host's log callback: while one is set, every message goes to it (on
// the writer thread, one call per message) instead of the destination.
// Returns once the callback set before can no longer be called.
using LogCallback = void (*)(void* user, const char* text);
void logSetCallback(LogCallback callback, void* user);
// The host's log handler: the same, but one call per non-empty line of a
// message at `min_level` or above, without its line breaks, with the
// message's level. Setting either replaces the other.
using LogHandler = void (*)(void* user, int32_t level, const char* line);
void logSetHandler(LogHandler handler, void* user, int32_t min_level);
// Writes what is queued (waiting up to `timeout_ms` real ms) and ends the
// writer thread; the next message starts a new one. True when both were done
// in time.
bool logStopWriter(int timeout_ms);

}  // namespace kvr

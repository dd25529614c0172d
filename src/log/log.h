// The diagnostic log: printf-style lines, used by every layer. A logging
// thread only copies the format's address and the arguments (strings
// included) into a compact record and hands it to a bounded queue; the one
// writer thread formats the records and writes the lines out in order
// (log/log_writer.cpp), so lines never mix and no caller waits
// for the formatting or the destination. A full queue drops lines and
// counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// The level of a message, set where it is written; the numbers are those of
// KestrabarLogLevel.
enum class LogLevel : uint8_t { kTrace = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Narrow format: the C library's printf conversions. The format must stay
// valid for the life of the process (a string literal): it is read again
// when the line is written.
void logNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-16 format, written as UTF-8. Conversions: %s (const char16_t*), %d and
// %i (int), %u (unsigned), %c (int, one byte), %%; anything else is copied.
// The format must stay valid for the life of the process, as above.
void logWide(const char16_t* format, ...);

// Hands one finished message to the writer thread.
void logSubmit(LogLevel level, const char* text, size_t length);
// Hands one record of logNarrow or logWide to the writer thread; its first
// LogQueue::kFrameBytes bytes are room for the queue's frame.
void logSubmitRecord(LogLevel level, char* record, size_t length);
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

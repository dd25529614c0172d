/*
 * Appends trace lines to one file handle, shared by all threads under a mutex; until openTrace has
 * opened it, lines are dropped.
 */
#include "trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kvr::bthdouble {

namespace {
std::mutex g_trace_mutex;
HANDLE g_trace_file = INVALID_HANDLE_VALUE;
}  // namespace

void openTrace() {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KVR_BTH_DOUBLE_TRACE", path, MAX_PATH) == 0) return;
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  g_trace_file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
}

void trace(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the untruncated length. For 2000 characters the buffer holds 1022 and a
  // terminator, so length is cut to 1022 and the newline replaces the terminator: 1023 bytes are
  // written.
  if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
  line[length++] = '\n';
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (g_trace_file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(g_trace_file, line, static_cast<DWORD>(length), &written, nullptr);
}

// The text is written as given: unlike trace, this adds no line ending, so the caller supplies it.
void traceAtExit(const char* line) {
  std::unique_lock<std::mutex> lock(g_trace_mutex, std::try_to_lock);
  if (!lock.owns_lock() || g_trace_file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(g_trace_file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}

}  // namespace kvr::bthdouble

// The log's destination on Windows. A game without a console has no
// standard output: the log then goes nowhere, and KESTRABAR_LOG names a
// file.
#include "platform/log_output.h"

#include <windows.h>

#include <string>

#include "base/text.h"

namespace kvr::platform {

namespace {

HANDLE toHandle(LogOutput output) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(output));
}

// The standard handle the log last duplicated; the writer's alone once
// taken.
HANDLE g_followed = nullptr;

}  // namespace

std::string logSetting() {
  // The system's environment, not the C runtime's copy made at start-up.
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(L"KESTRABAR_LOG", value, 1024);
  if (length == 0 || length >= 1024) return "";
  return toUtf8(reinterpret_cast<const char16_t*>(value));
}

LogOutput logStandardOutput() {
  // Taken once, as a handle of our own: a GUI game's standard handle is
  // null, or a value the system may since have given to another object.
  static const LogOutput taken = [] {
    const HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE) return kNoLogOutput;
    if (GetFileType(standard) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      return kNoLogOutput;
    }
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return kNoLogOutput;
    }
    g_followed = standard;
    return static_cast<LogOutput>(reinterpret_cast<uintptr_t>(own));
  }();
  return taken;
}

LogOutput logFollowStandardOutput(LogOutput current) {
  // Only a handle the host set (SetStdHandle, AllocConsole) is a new value
  // here; a handle it closed keeps its old value and is not followed.
  const HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
  if (standard == nullptr || standard == INVALID_HANDLE_VALUE || standard == g_followed) {
    return current;
  }
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return current;
  }
  g_followed = standard;
  if (current != kNoLogOutput) CloseHandle(toHandle(current));
  return static_cast<LogOutput>(reinterpret_cast<uintptr_t>(own));
}

LogOutput logOpenFile(const char* path, int* error) {
  const std::u16string wide = fromUtf8(path);
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = static_cast<int>(GetLastError());
    return kNoLogOutput;
  }
  return static_cast<LogOutput>(reinterpret_cast<uintptr_t>(file));
}

bool logWrite(LogOutput output, const char* bytes, size_t length) {
  if (output == kNoLogOutput) return false;
  const HANDLE handle = toHandle(output);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (length > 0) {
    const DWORD part = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    DWORD done = 0;
    if (!WriteFile(handle, bytes, part, &done, nullptr) || done == 0) return false;
    bytes += done;
    length -= done;
  }
  return true;
}

// Windows raises no signal for a broken pipe.
void logPrepareWriterThread() {}

// Windows has no fork.
void logWatchForks(void (*)(), void (*)(), void (*)()) {}

}  // namespace kvr::platform

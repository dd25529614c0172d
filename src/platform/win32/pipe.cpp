// Client side of the companion application's named pipe. The handle is opened
// for overlapped I/O so that every read and write can be given a time limit.
#include "platform/pipe.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "base/text.h"
#include "platform/win32/pipe_name.h"

namespace kvr::platform {

namespace {

static_assert(sizeof(WCHAR) == sizeof(char16_t));

constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";
constexpr char16_t kDefaultName[] = u"\\\\.\\pipe\\KestrabarVR_SoftwarePipe";
// Longest pipe name that Windows accepts, prefix included.
constexpr size_t kMaxNameUnits = 256;

// The current name; a replaced name stays allocated, since a reader may still
// hold it (names are replaced only before initialisation, and rarely).
std::atomic<const char16_t*> g_name{kDefaultName};

thread_local uint32_t t_last_error = 0;

void noteError() { t_last_error = GetLastError(); }
void noteError(DWORD code) { t_last_error = code; }

HANDLE toHandle(PipeHandle pipe) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pipe)); }
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Runs one overlapped read or write started by `start`, waiting at most
// `timeout_ms` (< 0: no limit). On time-out the operation is cancelled and
// waited for, so the buffer is no longer in use when this returns.
template <typename Start>
bool runOverlapped(HANDLE handle, int timeout_ms, DWORD* transferred, Start start) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    noteError();
    return false;
  }
  bool ok = start(&overlapped) != FALSE;
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    const DWORD wait = WaitForSingleObject(
        overlapped.hEvent, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    if (wait != WAIT_OBJECT_0) CancelIoEx(handle, &overlapped);
    ok = GetOverlappedResult(handle, &overlapped, transferred, TRUE) != FALSE;
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (wait == WAIT_TIMEOUT && !ok) error = WAIT_TIMEOUT;
  } else if (ok) {
    ok = GetOverlappedResult(handle, &overlapped, transferred, TRUE) != FALSE;
    if (!ok) error = GetLastError();
  }
  CloseHandle(overlapped.hEvent);
  if (!ok) noteError(error);
  return ok;
}

// The user SID of a process token; empty, with the error noted, when it
// cannot be read.
std::string tokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    noteError();
    return {};
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool ok =
      size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(token);
  if (!ok) {
    noteError(error != ERROR_SUCCESS ? error : ERROR_INVALID_DATA);
    return {};
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) {
    noteError(ERROR_INVALID_SID);
    return {};
  }
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

}  // namespace

std::u16string win32::fullPipeName(const char* name) {
  if (name == nullptr || *name == 0) return {};
  std::u16string full(kPipePrefix);
  full += fromUtf8(name);
  if (full.size() > kMaxNameUnits) return {};
  return full;
}

const char16_t* pipeCompanionName() { return g_name.load(); }

bool pipeSetCompanionName(const char* name) {
  const std::u16string full = win32::fullPipeName(name);
  if (full.empty()) return false;
  char16_t* copy = new char16_t[full.size() + 1];
  full.copy(copy, full.size());
  copy[full.size()] = 0;
  g_name.store(copy);
  return true;
}

PipeHandle pipeOpen(const char16_t* name) {
  // Identification level only: the server may learn who we are but cannot
  // act as this process.
  HANDLE handle =
      CreateFileW(wide(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    noteError();
    return kInvalidPipe;
  }
  return static_cast<PipeHandle>(reinterpret_cast<uintptr_t>(handle));
}

bool pipeWait(const char16_t* name, int timeout_ms) {
  if (WaitNamedPipeW(wide(name),
                     timeout_ms < 0 ? NMPWAIT_WAIT_FOREVER : static_cast<DWORD>(timeout_ms))) {
    return true;
  }
  noteError();
  return false;
}

uint32_t pipeServerProcessId(PipeHandle pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(toHandle(pipe), &pid)) {
    noteError();
    return 0;
  }
  return pid;
}

// Same user only. A server of another account is seldom even told apart:
// without privileges a game cannot open another account's process or token
// (ERROR_ACCESS_DENIED), which is reported as unknown, with that error.
PipeServerTrust pipeServerTrust(PipeHandle pipe) {
  const uint32_t pid = pipeServerProcessId(pipe);
  if (pid == 0) return PipeServerTrust::kUnknownUser;
  const std::string own = tokenUser(GetCurrentProcess());
  if (own.empty()) return PipeServerTrust::kUnknownUser;
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (server == nullptr) {
    noteError();
    return PipeServerTrust::kUnknownUser;
  }
  const std::string theirs = tokenUser(server);
  CloseHandle(server);
  if (theirs.empty()) return PipeServerTrust::kUnknownUser;
  return theirs == own ? PipeServerTrust::kTrusted : PipeServerTrust::kOtherUser;
}

bool pipeSetMessageMode(PipeHandle pipe) {
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(toHandle(pipe), &mode, nullptr, nullptr)) {
    noteError();
    return false;
  }
  return true;
}

void pipeSetTimeouts(PipeHandle pipe, const PipeTimeouts& timeouts) {
  // Pipes ignore these (the call fails on them); the limits that count are
  // the ones given to each read and write.
  COMMTIMEOUTS values{};
  values.ReadIntervalTimeout = timeouts.read_interval;
  values.ReadTotalTimeoutMultiplier = timeouts.read_total_multiplier;
  values.ReadTotalTimeoutConstant = timeouts.read_total_constant;
  values.WriteTotalTimeoutMultiplier = timeouts.write_total_multiplier;
  values.WriteTotalTimeoutConstant = timeouts.write_total_constant;
  SetCommTimeouts(toHandle(pipe), &values);
}

bool pipeWrite(PipeHandle pipe, const void* bytes, size_t length, int timeout_ms) {
  if (pipe == kInvalidPipe || length > MAXDWORD) {
    noteError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE handle = toHandle(pipe);
  DWORD written = 0;
  const bool ok = runOverlapped(handle, timeout_ms, &written, [&](OVERLAPPED* overlapped) {
    return WriteFile(handle, bytes, static_cast<DWORD>(length), nullptr, overlapped);
  });
  if (ok && written != length) {
    noteError(ERROR_WRITE_FAULT);
    return false;
  }
  return ok;
}

int pipeRead(PipeHandle pipe, void* buffer, size_t capacity, int timeout_ms) {
  if (pipe == kInvalidPipe || capacity == 0 || capacity > 0x7FFFFFFF) {
    noteError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  HANDLE handle = toHandle(pipe);
  DWORD got = 0;
  const bool ok = runOverlapped(handle, timeout_ms, &got, [&](OVERLAPPED* overlapped) {
    return ReadFile(handle, buffer, static_cast<DWORD>(capacity), nullptr, overlapped);
  });
  // A message longer than the buffer ends in ERROR_MORE_DATA: a failure.
  if (!ok) return -1;
  return static_cast<int>(got);
}

void pipeClose(PipeHandle pipe) {
  if (pipe != kInvalidPipe) CloseHandle(toHandle(pipe));
}

uint32_t pipeLastError() { return t_last_error; }

bool pipeLastErrorIsTimeout() { return t_last_error == WAIT_TIMEOUT; }

bool pipeLastErrorIsTooLong() { return t_last_error == ERROR_MORE_DATA; }

uint32_t currentProcessId() { return GetCurrentProcessId(); }

}  // namespace kvr::platform

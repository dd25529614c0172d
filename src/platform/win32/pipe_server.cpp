// Server side of the companion pipe on Windows: message-mode named pipe
// instances. One instance always waits for the next client; accepting hands
// it over as the connection and creates the next one. Instances are opened
// for overlapped I/O, so pipeRead and pipeWrite serve both sides.
#include "platform/pipe_server.h"

#include <windows.h>

#include <string>

#include "platform/win32/pipe_name.h"

namespace kvr::platform {

namespace {

constexpr DWORD kBufferBytes = 4096;

thread_local uint32_t t_server_error = 0;

struct Server {
  std::u16string name;
  HANDLE pending = INVALID_HANDLE_VALUE;  // the instance the next client gets
};

HANDLE newInstance(const std::u16string& name, bool first) {
  // Local clients only; the first instance must be ours, so that no other
  // process already serves this name.
  const DWORD open_mode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE instance = CreateNamedPipeW(
      reinterpret_cast<const wchar_t*>(name.c_str()), open_mode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, nullptr);
  if (instance == INVALID_HANDLE_VALUE) t_server_error = GetLastError();
  return instance;
}

PipeHandle toPipe(HANDLE handle) {
  return static_cast<PipeHandle>(reinterpret_cast<uintptr_t>(handle));
}

// Waits for a client on `instance`; true once one is connected.
bool waitForClient(HANDLE instance, int timeout_ms) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    t_server_error = GetLastError();
    return false;
  }
  bool connected = false;
  if (ConnectNamedPipe(instance, &overlapped)) {
    connected = true;
  } else {
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;  // the client came before the call
    } else if (error == ERROR_IO_PENDING) {
      const DWORD wait = WaitForSingleObject(
          overlapped.hEvent, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
      if (wait != WAIT_OBJECT_0) CancelIoEx(instance, &overlapped);
      DWORD ignored = 0;
      connected = GetOverlappedResult(instance, &overlapped, &ignored, TRUE) != FALSE;
      if (!connected) t_server_error = wait == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
    } else {
      t_server_error = error;
    }
  }
  CloseHandle(overlapped.hEvent);
  return connected;
}

}  // namespace

PipeServerHandle pipeServerCreate(const char* name) {
  const std::u16string full = win32::fullPipeName(name);
  if (full.empty()) {
    t_server_error = ERROR_INVALID_NAME;
    return kInvalidPipeServer;
  }
  HANDLE first = newInstance(full, true);
  if (first == INVALID_HANDLE_VALUE) return kInvalidPipeServer;
  auto* server = new Server{full, first};
  return static_cast<PipeServerHandle>(reinterpret_cast<uintptr_t>(server));
}

PipeHandle pipeServerAccept(PipeServerHandle handle, int timeout_ms) {
  if (handle == kInvalidPipeServer) return kInvalidPipe;
  auto* server = reinterpret_cast<Server*>(static_cast<uintptr_t>(handle));
  if (server->pending == INVALID_HANDLE_VALUE) {
    server->pending = newInstance(server->name, false);
    if (server->pending == INVALID_HANDLE_VALUE) return kInvalidPipe;
  }
  if (!waitForClient(server->pending, timeout_ms)) {
    // A client that connected and left at once leaves the instance unusable.
    if (t_server_error == ERROR_NO_DATA) {
      CloseHandle(server->pending);
      server->pending = INVALID_HANDLE_VALUE;
    }
    return kInvalidPipe;
  }
  HANDLE connection = server->pending;
  server->pending = newInstance(server->name, false);
  return toPipe(connection);
}

void pipeServerClose(PipeServerHandle handle) {
  if (handle == kInvalidPipeServer) return;
  auto* server = reinterpret_cast<Server*>(static_cast<uintptr_t>(handle));
  if (server->pending != INVALID_HANDLE_VALUE) CloseHandle(server->pending);
  delete server;
}

uint32_t pipeServerClientProcessId(PipeHandle connection) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(connection)),
                                   &pid)) {
    t_server_error = GetLastError();
    return 0;
  }
  return pid;
}

uint32_t pipeServerLastError() { return t_server_error; }

}  // namespace kvr::platform

// Client side of the companion application's message pipe.
// Windows: a named pipe in message mode. POSIX: an AF_UNIX SOCK_SEQPACKET
// socket file in a directory only this user can enter. One backend defines
// these per target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::platform {

// A pipe connection; distinct from the socket and pipe-server handles.
enum class PipeHandle : uint64_t {};
constexpr PipeHandle kInvalidPipe = static_cast<PipeHandle>(~uint64_t{0});

// Error code of an open that failed because every instance is busy.
constexpr uint32_t kPipeErrorBusy = 231;

// The five time-outs given to the pipe after connecting, in milliseconds.
struct PipeTimeouts {
  uint32_t read_interval;
  uint32_t read_total_multiplier;
  uint32_t read_total_constant;
  uint32_t write_total_multiplier;
  uint32_t write_total_constant;
};

// Name of the companion application's pipe (NUL-terminated UTF-16).
const char16_t* pipeCompanionName();
// Replaces that name (UTF-8, without any platform prefix); false for a null,
// empty or too long name (on POSIX also one with a '/', "." or ".."). Used by the simulator build
// before initialisation.
bool pipeSetCompanionName(const char* name);

// Opens the pipe for reading and writing; kInvalidPipe on failure
// (reason in pipeLastError()).
PipeHandle pipeOpen(const char16_t* name);
// Waits up to `timeout_ms` for an instance of the pipe to be free.
bool pipeWait(const char16_t* name, int timeout_ms);
// Process id of the pipe's server; 0 when it cannot be told.
uint32_t pipeServerProcessId(PipeHandle pipe);
// Whom the pipe's server runs as.
enum class PipeServerTrust {
  kTrusted,     // this process's user (on Linux also root)
  kOtherUser,   // another user
  kUnknownUser  // cannot be told (reason in pipeLastError())
};
PipeServerTrust pipeServerTrust(PipeHandle pipe);
// Switches the handle to message read mode.
bool pipeSetMessageMode(PipeHandle pipe);
void pipeSetTimeouts(PipeHandle pipe, const PipeTimeouts& timeouts);
// Writes one whole message; waits at most `timeout_ms` (< 0: no limit).
bool pipeWrite(PipeHandle pipe, const void* bytes, size_t length, int timeout_ms);
// Reads one message of at most `capacity` bytes, waiting at most `timeout_ms`
// (< 0: no limit). Returns its length, or -1 on failure, time-out, a closed
// pipe or a message longer than `capacity`.
int pipeRead(PipeHandle pipe, void* buffer, size_t capacity, int timeout_ms);
void pipeClose(PipeHandle pipe);
// Error code of the last failed pipe call on this thread.
uint32_t pipeLastError();
// Whether the last failed pipe call on this thread ran out of time.
bool pipeLastErrorIsTimeout();
// Whether the last failed read on this thread met a message longer than its
// buffer (the connection itself is still good).
bool pipeLastErrorIsTooLong();
uint32_t currentProcessId();

}  // namespace kvr::platform

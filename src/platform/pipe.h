// Client side of the companion application's message pipe.
// Windows: a named pipe in message mode. POSIX: an AF_UNIX SOCK_SEQPACKET
// socket file in a directory only this user can enter. One backend defines
// these per target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors.h"

namespace kvr::platform {

// A pipe connection; distinct from the socket and pipe-server handles.
enum class PipeHandle : uint64_t {};
constexpr PipeHandle kInvalidPipe = static_cast<PipeHandle>(~uint64_t{0});

// The five time-outs given to the pipe after connecting, in milliseconds.
struct PipeTimeouts {
  uint32_t read_interval;
  uint32_t read_total_multiplier;
  uint32_t read_total_constant;
  uint32_t write_total_multiplier;
  uint32_t write_total_constant;
};

// In the library the calls on a connection come from the pipe watcher's
// thread, and the write of a command message also from host threads; the
// caller holds no lock of the library (a command message is built under the
// link's lock and written from a copy). The tools call them from threads of
// their own. Each wait named below is the longest; a call that says nothing
// of waiting never blocks. A failure sets pipeLastError() for this thread.

// Name of the companion application's pipe (NUL-terminated UTF-16); valid
// for good. Any thread, any lock.
const char16_t* pipeCompanionName();
// Replaces that name (UTF-8, without any platform prefix); false for a null,
// empty or too long name (on POSIX also one with a '/', "." or ".."). Used by the simulator build
// before initialisation.
bool pipeSetCompanionName(const char* name);

// Opens the pipe for reading and writing, without waiting; kInvalidPipe on
// failure (reason in pipeLastError(): kPipeErrorBusy when every instance is
// busy, which POSIX never reports; else the system's code, such as "no such
// pipe").
PipeHandle pipeOpen(const char16_t* name);
// Waits up to `timeout_ms` real milliseconds for an instance of the pipe to
// be free; false on time-out or failure. POSIX waits for nothing: it
// answers whether the pipe opens now.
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
// Switches the handle to message read mode; false on failure (POSIX: only
// for an invalid handle, the socket keeps message boundaries anyway).
bool pipeSetMessageMode(PipeHandle pipe);
// Gives the pipe its time-outs; POSIX has nothing to set. Never fails.
void pipeSetTimeouts(PipeHandle pipe, const PipeTimeouts& timeouts);
// Writes one whole message; waits at most `timeout_ms` real milliseconds
// (< 0: no limit) for the server to take it. False on failure, time-out
// (pipeLastErrorIsTimeout()) or a closed pipe; never a signal.
bool pipeWrite(PipeHandle pipe, const void* bytes, size_t length, int timeout_ms);
// Reads one message of at most `capacity` bytes, waiting at most `timeout_ms`
// (< 0: no limit). Returns its length, or -1 on failure, time-out, a closed
// pipe or a message longer than `capacity`.
int pipeRead(PipeHandle pipe, void* buffer, size_t capacity, int timeout_ms);
// Releases the handle; kInvalidPipe is ignored. Called only when no other
// thread is inside a call on it (the link's reference count sees to that).
void pipeClose(PipeHandle pipe);
// Error code of the last failed pipe call on this thread.
uint32_t pipeLastError();
// Whether the last failed pipe call on this thread ran out of time.
bool pipeLastErrorIsTimeout();
// Whether the last failed read on this thread met a message longer than its
// buffer (the connection itself is still good).
bool pipeLastErrorIsTooLong();
// This process's id; any thread, any lock.
uint32_t currentProcessId();

}  // namespace kvr::platform

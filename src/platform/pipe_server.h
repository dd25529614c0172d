// Server side of the companion application's message pipe, used by the
// companion simulator and the tests. Windows: a named pipe in message mode.
// POSIX: a listening AF_UNIX SOCK_SEQPACKET socket bound to a file in a
// directory only this user can enter. A connection is a client handle of platform/pipe.h: read,
// write and close it with pipeRead, pipeWrite and pipeClose.
#pragma once

#include <cstdint>

#include "platform/pipe.h"

namespace kvr::platform {

// A serving pipe; distinct from the connection and socket handles.
enum class PipeServerHandle : uint64_t {};
constexpr PipeServerHandle kInvalidPipeServer = static_cast<PipeServerHandle>(~uint64_t{0});

// Only the companion simulator and the tests call these, on threads of
// their own; no lock of the library is held.

// Starts serving the pipe `name` (UTF-8, without any platform prefix),
// without waiting; kInvalidPipeServer on failure (reason in
// pipeServerLastError(), e.g. the name is served already).
PipeServerHandle pipeServerCreate(const char* name);
// Waits up to `timeout_ms` real milliseconds (< 0: no limit) for a client
// and returns its connection; kInvalidPipe on time-out or failure.
PipeHandle pipeServerAccept(PipeServerHandle server, int timeout_ms);
// Stops serving (on POSIX the socket's file is removed); connections already
// accepted stay open. Never blocks; an accept waiting on another thread
// must have returned first.
void pipeServerClose(PipeServerHandle server);
// Process id of the client at the other end of an accepted connection; 0
// when it cannot be told.
uint32_t pipeServerClientProcessId(PipeHandle connection);
// Error code of the last failed server call on this thread.
uint32_t pipeServerLastError();

}  // namespace kvr::platform

// RFCOMM stream sockets to the devices' Serial Port service.
// One backend defines these per library target.
#pragma once

#include <cstdint>

namespace kvr::platform {

// Handles of this header, of pipe.h and of pipe_server.h are distinct types,
// so the compiler refuses one where another is expected. A backend converts
// its own handle with static_cast.
enum class SocketHandle : uint64_t {};
constexpr SocketHandle kInvalidSocket = static_cast<SocketHandle>(~uint64_t{0});

// Starts the socket library asking for version 2.2. Returns 0 and the granted
// version, or an error code.
int sockStartup(int* granted_major, int* granted_minor);
// Releases the socket library once.
void sockCleanup();

// Creates an RFCOMM stream socket; kInvalidSocket on failure.
SocketHandle sockOpenRfcomm();
// Connects to the Serial Port service of the device at `address`.
// Returns 0 once the link is up, -1 on failure (reason in sockLastError()).
int sockConnect(SocketHandle socket, uint64_t address);
// One send call with no flags. Returns the count sent or -1 on error.
// A peer that went away gives an error, never a signal.
int sockSend(SocketHandle socket, const void* bytes, int length);
// The same send for the process's termination, when the other threads are
// gone and any lock they held died with them: it takes no lock and keeps no
// error. Returns the count sent or -1.
int sockSendAtTermination(SocketHandle socket, const void* bytes, int length);

enum class RecvResult { kByte, kClosed, kError, kTimeout };
// Receives exactly one byte, waiting until it has come, the link is closed,
// it fails, or `timeout_ms` milliseconds of real time have passed
// (timeout_ms < 0 waits without a limit).
RecvResult sockRecvByte(SocketHandle socket, uint8_t* byte, int timeout_ms);

// Shuts both directions down; a receive pending on the socket returns.
void sockShutdown(SocketHandle socket);
void sockClose(SocketHandle socket);

// Error code of the last failed socket call on this thread.
int sockLastError();

}  // namespace kvr::platform

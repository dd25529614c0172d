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

// Every call may come from any library thread, with no lock of the library
// held unless a call says otherwise (the device's DeviceSocket reference,
// which is no lock, is held across them). A failure that sets
// sockLastError() sets it for this thread only.

// Starts the socket library asking for version 2.2: once per manager, on
// its manager thread. Returns 0 and the granted version, or an error code
// (kSockErrorNotReady and the like, platform/errors.h; bluez never fails).
// Does not wait for a device.
int sockStartup(int* granted_major, int* granted_minor);
// Releases the socket library once (after its last socket is closed:
// DeviceSocket sees to that). Never blocks.
void sockCleanup();

// Creates an RFCOMM stream socket; kInvalidSocket on failure (reason in
// sockLastError()). Never blocks.
SocketHandle sockOpenRfcomm();
// Connects to the Serial Port service of the device at `address`.
// Returns 0 once the link is up, -1 on failure (reason in sockLastError()).
// Blocks for as long as the system takes to set the link up or give up
// (seconds on a real radio, with no limit of the library's own; sim at
// once); a discovery pass's thread calls it, the socket still its own.
int sockConnect(SocketHandle socket, uint64_t address);
// One send call with no flags. Returns the count sent or -1 on error
// (reason in sockLastError()). Blocks while the socket's send buffer is
// full, with no limit; a shutdown of the socket from another thread ends
// the wait with -1. A peer that went away gives an error, never a signal.
int sockSend(SocketHandle socket, const void* bytes, int length);
// The same send for the process's termination, when the other threads are
// gone and any lock they held died with them: it takes no lock, keeps no
// error and never waits for buffer space (POSIX: MSG_DONTWAIT). Returns the
// count sent or -1.
int sockSendAtTermination(SocketHandle socket, const void* bytes, int length);

enum class RecvResult { kByte, kClosed, kError, kTimeout };
// Receives exactly one byte, waiting until it has come, the link is closed
// (kClosed), it fails (kError, reason in sockLastError()), or `timeout_ms`
// milliseconds of real time have passed (kTimeout; timeout_ms < 0 waits
// without a limit). A shutdown of the socket from another thread ends the
// wait at once (win32: within one 100 ms slice).
RecvResult sockRecvByte(SocketHandle socket, uint8_t* byte, int timeout_ms);

// Shuts both directions down; a receive or send pending on the socket
// returns. Never blocks, never fails (an invalid handle is ignored).
void sockShutdown(SocketHandle socket);
// Releases the handle; never blocks. Called only when no other thread can be
// inside a call on the socket: by DeviceSocket once its last user has let
// go, by connection on a socket it never shared.
void sockClose(SocketHandle socket);

// Error code of the last failed socket call on this thread; never blocks.
int sockLastError();

}  // namespace kvr::platform

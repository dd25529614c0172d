// Error numbers that the core compares with a backend's error code. Every
// backend reports the number Windows gives for the case, whatever its own
// system calls it, so the core and the log lines see one number on each
// system. Backend-only codes (errno values, D-Bus errors) are not here: the
// core only prints them.
#pragma once

#include <cstdint>

namespace kvr::platform {

// btLastError() after btFindFirstRadio, btFindFirstDevice or a step of
// either that found nothing: no radio (or no more radios), no paired device.
//   win32: ERROR_NO_MORE_ITEMS, as the Windows Bluetooth API sets it.
//   bluez: no adapter object on the bus, or no device object of the adapter.
//   sim:   no simulated radio, or no device on it.
constexpr uint32_t kBtErrorNoMoreItems = 259;

// pipeLastError() after a pipeOpen that found every instance of the pipe
// busy: wait with pipeWait and open again.
//   win32: ERROR_PIPE_BUSY.
//   posix: never reported (a Unix socket connects or fails at once).
constexpr uint32_t kPipeErrorBusy = 231;

// DeviceSocket::lastError() for a call on a device that holds no socket (it
// was closed, or never linked). DeviceSocket reports it itself on every
// backend; Windows calls it WSAENOTSOCK.
constexpr int kSockErrorNoSocket = 10038;

// DeviceSocket::lastError() for a receive ended by this side's shutdown
// (teardown). Reported by DeviceSocket on every backend, as Windows does
// (WSAESHUTDOWN); the other systems would report a closed link.
constexpr int kSockErrorShutDown = 10058;

// sockStartup()'s result when the socket library is not ready.
//   win32: WSASYSNOTREADY from WSAStartup.
//   sim:   an injected start-up fault (KestrabarSimFailNext).
//   bluez: never (there is nothing to start).
constexpr int kSockErrorNotReady = 10091;

}  // namespace kvr::platform

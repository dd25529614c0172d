// RFCOMM stream sockets on Winsock with the Bluetooth address family.
#include "platform/sockets.h"

// Winsock must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2bth.h>
// clang-format on

#include <algorithm>

#include "platform/clock.h"
#include "platform/win32/shutdown_set.h"

namespace kvr::platform {

namespace {

static_assert(sizeof(SOCKADDR_BTH) == 30, "the RFCOMM address is a packed 30-byte record");

// Serial Port Profile service class 00001101-0000-1000-8000-00805F9B34FB.
constexpr GUID kSerialPortService = {
    0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// Longest single wait of a receive: between two waits it looks whether the
// socket was shut down, so that no receive outlives a shutdown for long even
// where the stack does not wake a pending receive on shutdown.
constexpr int kRecvSliceMs = 100;

thread_local int t_last_error = 0;

void noteError() { t_last_error = WSAGetLastError(); }

SOCKET toSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

}  // namespace

int sockStartup(int* granted_major, int* granted_minor) {
  WSADATA data{};
  const int result = WSAStartup(MAKEWORD(2, 2), &data);
  if (result == 0) {
    if (granted_major != nullptr) *granted_major = LOBYTE(data.wVersion);
    if (granted_minor != nullptr) *granted_minor = HIBYTE(data.wVersion);
  }
  return result;
}

void sockCleanup() { WSACleanup(); }

SocketHandle sockOpenRfcomm() {
  const SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) {
    noteError();
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

int sockConnect(SocketHandle socket, uint64_t address) {
  SOCKADDR_BTH target{};
  target.addressFamily = AF_BTH;
  target.btAddr = address & 0xFFFFFFFFFFFFull;
  target.serviceClassId = kSerialPortService;
  target.port = BT_PORT_ANY;
  if (connect(toSocket(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    noteError();
    return -1;
  }
  return 0;
}

int sockSend(SocketHandle socket, const void* bytes, int length) {
  // Windows raises no signal for a peer that went away: send just fails.
  const int sent = send(toSocket(socket), static_cast<const char*>(bytes), length, 0);
  if (sent == SOCKET_ERROR) {
    noteError();
    return -1;
  }
  return sent;
}

int sockSendAtTermination(SocketHandle socket, const void* bytes, int length) {
  const int sent = send(toSocket(socket), static_cast<const char*>(bytes), length, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

RecvResult sockRecvByte(SocketHandle socket, uint8_t* byte, int timeout_ms) {
  const SOCKET s = toSocket(socket);
  // Real milliseconds left of the limit.
  int64_t left_ms = timeout_ms;
  for (;;) {
    if (win32::isShutDown(static_cast<uint64_t>(socket))) {
      t_last_error = WSAESHUTDOWN;
      return RecvResult::kError;
    }
    const int64_t slice = timeout_ms < 0 ? kRecvSliceMs : std::min<int64_t>(left_ms, kRecvSliceMs);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{};
    wait.tv_sec = static_cast<long>(slice / 1000);
    wait.tv_usec = static_cast<long>((slice % 1000) * 1000);
    const int64_t started = realClockMs();
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
      noteError();
      return RecvResult::kError;
    }
    if (ready > 0) break;
    if (timeout_ms >= 0) {
      left_ms -= realClockMs() - started;
      if (left_ms <= 0) return RecvResult::kTimeout;
    }
  }
  char c = 0;
  const int got = recv(s, &c, 1, MSG_WAITALL);
  if (got == SOCKET_ERROR) {
    noteError();
    return RecvResult::kError;
  }
  if (got == 0) return RecvResult::kClosed;
  *byte = static_cast<uint8_t>(c);
  return RecvResult::kByte;
}

void sockShutdown(SocketHandle socket) {
  win32::markShutDown(static_cast<uint64_t>(socket));
  shutdown(toSocket(socket), SD_BOTH);
  // Wakes a receive already blocked inside the stack on this socket.
  CancelIoEx(reinterpret_cast<HANDLE>(toSocket(socket)), nullptr);
}

void sockClose(SocketHandle socket) {
  win32::forgetShutDown(static_cast<uint64_t>(socket));
  closesocket(toSocket(socket));
}

int sockLastError() { return t_last_error; }

}  // namespace kvr::platform

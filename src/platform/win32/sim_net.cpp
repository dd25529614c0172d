// Loopback TCP stand-in for the simulator's socket pairs on Windows. Both
// ends are non-blocking; calls without MSG_DONTWAIT wait for readiness in
// short slices, so a shutdown from another thread ends them promptly.
// Our own declarations first: Winsock defines some of the same names as
// macros, so the simulator's poll flags are taken before it is included.
#include "platform/win32/sim_net.h"

namespace kvr {
namespace {
constexpr short kPollIn = POLLIN;
constexpr short kPollHup = POLLHUP;
constexpr short kPollNval = POLLNVAL;
}  // namespace
}  // namespace kvr

// Winsock must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cerrno>

#include "platform/clock.h"
#include "platform/win32/shutdown_set.h"

namespace kvr {

namespace {

using platform::win32::forgetShutDown;
using platform::win32::isShutDown;
using platform::win32::markShutDown;

constexpr int kSliceMs = 50;

SOCKET toSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
uint64_t key(int fd) { return static_cast<uint64_t>(static_cast<unsigned>(fd)); }

int posixError(int wsa) {
  switch (wsa) {
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEINTR:
      return EINTR;
    case WSAENOTSOCK:
      return EBADF;
    case WSAEFAULT:
      return EFAULT;
    case WSAEINVAL:
      return EINVAL;
    case WSAENOBUFS:
      return ENOMEM;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return ECONNRESET;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    default:
      return EIO;
  }
}

int failWsa() {
  errno = posixError(WSAGetLastError());
  return -1;
}

bool startWinsock() {
  // Started once for the simulator's pairs and never released.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool setUp(SOCKET s) {
  u_long non_blocking = 1;
  BOOL no_delay = TRUE;
  return ioctlsocket(s, FIONBIO, &non_blocking) == 0 &&
         setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                    sizeof no_delay) == 0;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Waits until `fd` is ready for `events`, at most one slice.
int waitSlice(int fd, short events) {
  WSAPOLLFD p{};
  p.fd = toSocket(fd);
  p.events = events;
  return WSAPoll(&p, 1, kSliceMs);
}

}  // namespace

int socketpair(int, int, int, int ends[2]) {
  if (!startWinsock()) {
    errno = EIO;
    return -1;
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  auto fail = [&] {
    const int error = posixError(WSAGetLastError());
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
    errno = error;
    return -1;
  };
  if (listener == INVALID_SOCKET) return fail();
  // Exclusive use of the port: no other socket can take it over.
  BOOL exclusive = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail();
  }
  client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (client == INVALID_SOCKET ||
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail();
  }
  sockaddr_in client_address{};
  int client_length = sizeof client_address;
  if (getsockname(client, reinterpret_cast<sockaddr*>(&client_address), &client_length) != 0) {
    return fail();
  }
  // Another local process could connect to the port first: accept only our
  // own client.
  for (;;) {
    sockaddr_in peer{};
    int peer_length = sizeof peer;
    server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (server == INVALID_SOCKET) return fail();
    if (sameAddress(peer, client_address)) break;
    closesocket(server);
    server = INVALID_SOCKET;
  }
  closesocket(listener);
  listener = INVALID_SOCKET;
  if (!setUp(client) || !setUp(server)) return fail();
  // Handles are small multiples of four; they fit an int.
  ends[0] = static_cast<int>(client);
  ends[1] = static_cast<int>(server);
  return 0;
}

ssize_t send(int fd, const void* bytes, size_t length, int flags) {
  const char* p = static_cast<const char*>(bytes);
  const int count = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  for (;;) {
    if (isShutDown(key(fd))) {
      errno = EPIPE;
      return -1;
    }
    const int sent = ::send(toSocket(fd), p, count, 0);
    if (sent != SOCKET_ERROR) return sent;
    if (WSAGetLastError() != WSAEWOULDBLOCK || (flags & MSG_DONTWAIT) != 0) return failWsa();
    if (waitSlice(fd, POLLWRNORM) == SOCKET_ERROR) return failWsa();
  }
}

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  const int count = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  for (;;) {
    // A socket this side shut down reads as ended, as on POSIX.
    if (isShutDown(key(fd))) return 0;
    const int got = ::recv(toSocket(fd), static_cast<char*>(buffer), count, 0);
    if (got != SOCKET_ERROR) return got;
    if (WSAGetLastError() != WSAEWOULDBLOCK || (flags & MSG_DONTWAIT) != 0) return failWsa();
    if (waitSlice(fd, POLLRDNORM) == SOCKET_ERROR) return failWsa();
  }
}

int poll(pollfd* fds, unsigned long count, int timeout_ms) {
  if (count != 1 || fds == nullptr) {
    errno = EINVAL;
    return -1;
  }
  pollfd& entry = fds[0];
  const int64_t started = platform::realClockMs();
  for (;;) {
    entry.revents = 0;
    if (isShutDown(key(entry.fd))) {
      entry.revents = static_cast<short>(kPollIn | kPollHup);
      return 1;
    }
    int slice = kSliceMs;
    if (timeout_ms >= 0) {
      const auto spent = static_cast<long long>(platform::realClockMs() - started);
      const long long left = timeout_ms - spent;
      if (left <= 0 && spent > 0) return 0;
      slice = left < kSliceMs ? static_cast<int>(left < 0 ? 0 : left) : kSliceMs;
    }
    WSAPOLLFD p{};
    p.fd = toSocket(entry.fd);
    p.events = (entry.events & kPollIn) != 0 ? POLLRDNORM : 0;
    const int ready = WSAPoll(&p, 1, slice);
    if (ready == SOCKET_ERROR) return failWsa();
    if (ready > 0) {
      if ((p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0) entry.revents |= kPollIn;
      if ((p.revents & POLLHUP) != 0) entry.revents |= kPollHup;
      if ((p.revents & POLLNVAL) != 0) entry.revents |= kPollNval;
      return 1;
    }
    if (timeout_ms == 0) return 0;
  }
}

int shutdown(int fd, int) {
  markShutDown(key(fd));
  return ::shutdown(toSocket(fd), SD_BOTH) == 0 ? 0 : failWsa();
}

int close(int fd) {
  forgetShutDown(key(fd));
  return closesocket(toSocket(fd)) == 0 ? 0 : failWsa();
}

}  // namespace kvr

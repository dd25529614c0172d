// POSIX-style socket calls for the simulator on Windows. A socket pair is two
// connected loopback TCP sockets; descriptors are Winsock handles as int.
// Errors are reported in errno with POSIX codes. Declared in namespace kvr,
// so the simulator's unqualified calls find these and not the C library's.
// No Windows types in this header.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#ifndef ESHUTDOWN
#define ESHUTDOWN 10058
#endif

namespace kvr {

constexpr int AF_UNIX = 1;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_CLOEXEC = 0;  // Winsock handles are not inherited
constexpr int MSG_NOSIGNAL = 0;  // Windows raises no signal for a lost peer
constexpr int MSG_DONTWAIT = 0x40000000;
constexpr int SHUT_RDWR = 2;
constexpr short POLLIN = 0x0100;  // data (or the end of the stream) can be read
constexpr short POLLHUP = 0x0002;
constexpr short POLLNVAL = 0x0004;

struct pollfd {
  int fd;
  short events;
  short revents;
};

int socketpair(int domain, int type, int protocol, int ends[2]);
ssize_t send(int fd, const void* bytes, size_t length, int flags);
ssize_t recv(int fd, void* buffer, size_t length, int flags);
int poll(pollfd* fds, unsigned long count, int timeout_ms);
int shutdown(int fd, int how);
int close(int fd);

}  // namespace kvr

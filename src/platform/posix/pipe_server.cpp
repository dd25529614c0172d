// Server side of the companion pipe on POSIX: a listening SOCK_SEQPACKET
// socket bound to its file in the user's own directory. A file left behind
// by a server that ended is replaced; one that a live server listens on is
// not. Accepted connections are non-blocking, like the client's, so
// pipeRead and pipeWrite serve both sides.
#include "platform/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unix_pipe_address.h"

namespace kvr::platform {

namespace {

thread_local uint32_t t_server_error = 0;

PipeServerHandle failServer(int error) {
  t_server_error = static_cast<uint32_t>(error);
  return kInvalidPipeServer;
}

// Whether a server answers at `address`.
bool served(const sockaddr_un& address, socklen_t length) {
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;  // cannot tell: leave the file alone
  const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                        errno != ECONNREFUSED;
  close(probe);
  return answered;
}

}  // namespace

PipeServerHandle pipeServerCreate(const char* name) {
  sockaddr_un address{};
  socklen_t length = 0;
  int refused = EINVAL;
  if (name == nullptr || !pipeSocketAddress(name, PipeSide::kServer, &address, &length, &refused)) {
    return failServer(refused);
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return failServer(errno);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  bool bound = bind(fd, at, length) == 0;
  if (!bound && errno == EADDRINUSE && !served(address, length)) {
    // The file of a server that is gone.
    unlink(address.sun_path);
    bound = bind(fd, at, length) == 0;
  }
  if (!bound || listen(fd, 8) != 0) {
    const int error = errno;
    if (bound) unlink(address.sun_path);
    close(fd);
    return failServer(error);
  }
  return static_cast<PipeServerHandle>(fd);
}

PipeHandle pipeServerAccept(PipeServerHandle server, int timeout_ms) {
  if (server == kInvalidPipeServer) return kInvalidPipe;
  const int fd = static_cast<int>(server);
  pollfd entry{fd, POLLIN, 0};
  const int ready = poll(&entry, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready <= 0) return kInvalidPipe;
  const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) {
    t_server_error = static_cast<uint32_t>(errno);
    return kInvalidPipe;
  }
  return static_cast<PipeHandle>(client);
}

void pipeServerClose(PipeServerHandle server) {
  if (server == kInvalidPipeServer) return;
  const int fd = static_cast<int>(server);
  // The socket's own file goes with it.
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      length > offsetof(sockaddr_un, sun_path) && address.sun_path[0] == '/') {
    unlink(address.sun_path);
  }
  close(fd);
}

// A connection's peer credentials name the other end, on either side.
uint32_t pipeServerClientProcessId(PipeHandle connection) {
  return pipeServerProcessId(connection);
}

uint32_t pipeServerLastError() { return t_server_error; }

}  // namespace kvr::platform

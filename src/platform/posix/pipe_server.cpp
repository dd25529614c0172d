// Server side of the companion pipe on POSIX: a listening SOCK_SEQPACKET
// socket in the abstract namespace. Accepted connections are non-blocking,
// like the client's, so pipeRead and pipeWrite serve both sides.
#include "platform/pipe_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unix_pipe_address.h"

namespace kvr::platform {

namespace {
thread_local uint32_t t_server_error = 0;
}  // namespace

PipeServerHandle pipeServerCreate(const char* name) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (name == nullptr || !abstractPipeAddress(name, &address, &length)) {
    t_server_error = EINVAL;
    return kInvalidPipeServer;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t_server_error = static_cast<uint32_t>(errno);
    return kInvalidPipeServer;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    t_server_error = static_cast<uint32_t>(errno);
    close(fd);
    return kInvalidPipeServer;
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
  if (server != kInvalidPipeServer) close(static_cast<int>(server));
}

uint32_t pipeServerLastError() { return t_server_error; }

}  // namespace kvr::platform

// The companion pipe on POSIX: an AF_UNIX SOCK_SEQPACKET socket file in a
// directory of this user's own (platform/posix/unix_pipe_address.h).
// Sequenced packets keep message boundaries, like a
// message-mode named pipe, so message mode and pipe time-outs have nothing
// to set. Sockets are non-blocking; every wait is a poll with a time-out.
#include "platform/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/posix/unix_pipe_address.h"

namespace kvr::platform {

namespace {

thread_local uint32_t t_last_error = 0;

// Set by pipeSetCompanionName; each new name is a fresh allocation that is
// never freed, so a reader's pointer stays valid.
std::atomic<const char16_t*> g_companion_name{nullptr};

constexpr char16_t kDefaultCompanionName[] = u"KestrabarVR_SoftwarePipe";

int fdOf(PipeHandle pipe) { return static_cast<int>(pipe); }

uint32_t fail(int error) {
  t_last_error = static_cast<uint32_t>(error);
  return t_last_error;
}

bool peerCredentials(PipeHandle pipe, ucred* cred) {
  if (pipe == kInvalidPipe) {
    fail(EBADF);
    return false;
  }
  socklen_t length = sizeof *cred;
  if (getsockopt(fdOf(pipe), SOL_SOCKET, SO_PEERCRED, cred, &length) != 0) {
    fail(errno);
    return false;
  }
  if (length != sizeof *cred) {
    fail(EPROTO);
    return false;
  }
  return true;
}

int64_t deadlineAfter(int timeout_ms) { return timeout_ms < 0 ? 0 : realClockMs() + timeout_ms; }

// Waits for `events` on the socket until `deadline_ms` (no limit when
// `timeout_ms` < 0); false on time-out (ETIMEDOUT) or error.
bool waitFor(int fd, short events, int timeout_ms, int64_t deadline_ms) {
  for (;;) {
    int remaining = -1;
    if (timeout_ms >= 0) {
      const int64_t now = realClockMs();
      remaining = now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now);
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, remaining);
    if (ready > 0) return true;  // also for POLLHUP/POLLERR: the call reports it
    if (ready == 0) {
      fail(ETIMEDOUT);
      return false;
    }
    if (errno != EINTR) {
      fail(errno);
      return false;
    }
  }
}

}  // namespace

const char16_t* pipeCompanionName() {
  const char16_t* name = g_companion_name.load();
  return name != nullptr ? name : kDefaultCompanionName;
}

bool pipeSetCompanionName(const char* name) {
  if (name == nullptr || !validPipeName(name)) return false;
  const std::u16string wide = fromUtf8(name);
  auto* copy = new char16_t[wide.size() + 1];
  std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  g_companion_name.store(copy);
  return true;
}

PipeHandle pipeOpen(const char16_t* name) {
  sockaddr_un address{};
  socklen_t length = 0;
  int refused = EINVAL;
  if (name == nullptr ||
      !pipeSocketAddress(toUtf8(name), PipeSide::kClient, &address, &length, &refused)) {
    fail(refused);
    return kInvalidPipe;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(errno);
    return kInvalidPipe;
  }
  // A Unix socket connects at once or fails at once (EAGAIN when the
  // server's backlog is full); there is no busy state to wait out.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    fail(errno);
    close(fd);
    return kInvalidPipe;
  }
  return static_cast<PipeHandle>(fd);
}

bool pipeWait(const char16_t* name, int /*timeout_ms*/) {
  // Only called after a busy open, which POSIX never reports; answers
  // whether the pipe can be opened now.
  const PipeHandle pipe = pipeOpen(name);
  if (pipe == kInvalidPipe) return false;
  pipeClose(pipe);
  return true;
}

uint32_t pipeServerProcessId(PipeHandle pipe) {
  ucred cred{};
  return peerCredentials(pipe, &cred) ? static_cast<uint32_t>(cred.pid) : 0;
}

PipeServerTrust pipeServerTrust(PipeHandle pipe) {
  ucred cred{};
  if (!peerCredentials(pipe, &cred)) return PipeServerTrust::kUnknownUser;
  // root can act as any user here anyway.
  return cred.uid == geteuid() || cred.uid == 0 ? PipeServerTrust::kTrusted
                                                : PipeServerTrust::kOtherUser;
}

bool pipeSetMessageMode(PipeHandle pipe) { return pipe != kInvalidPipe; }

void pipeSetTimeouts(PipeHandle, const PipeTimeouts&) {}

bool pipeWrite(PipeHandle pipe, const void* bytes, size_t length, int timeout_ms) {
  if (pipe == kInvalidPipe) {
    fail(EBADF);
    return false;
  }
  const int fd = fdOf(pipe);
  const int64_t deadline = deadlineAfter(timeout_ms);
  for (;;) {
    const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<size_t>(sent) == length;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fail(errno);
      return false;
    }
    if (!waitFor(fd, POLLOUT, timeout_ms, deadline)) return false;
  }
}

int pipeRead(PipeHandle pipe, void* buffer, size_t capacity, int timeout_ms) {
  if (pipe == kInvalidPipe) {
    fail(EBADF);
    return -1;
  }
  const int fd = fdOf(pipe);
  const int64_t deadline = deadlineAfter(timeout_ms);
  for (;;) {
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got > 0) {
      // A message longer than the buffer is a failed read, not a cut one.
      if ((message.msg_flags & MSG_TRUNC) != 0) {
        fail(EMSGSIZE);
        return -1;
      }
      return static_cast<int>(got);
    }
    if (got == 0) {
      fail(EPIPE);  // the server closed the pipe
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fail(errno);
      return -1;
    }
    if (!waitFor(fd, POLLIN, timeout_ms, deadline)) return -1;
  }
}

void pipeClose(PipeHandle pipe) {
  if (pipe != kInvalidPipe) close(fdOf(pipe));
}

uint32_t pipeLastError() { return t_last_error; }

bool pipeLastErrorIsTimeout() { return t_last_error == ETIMEDOUT; }

bool pipeLastErrorIsTooLong() { return t_last_error == EMSGSIZE; }

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace kvr::platform

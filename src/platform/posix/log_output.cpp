#include "platform/log_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace kvr::platform {

namespace {

int toFd(LogOutput output) { return static_cast<int>(static_cast<uint64_t>(output)); }

// A write to a pipe whose reader is gone leaves SIGPIPE pending on this
// thread, where it is blocked; take it so it stays no longer.
void discardPendingSigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const timespec now{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
  }
}

// What descriptor 1 was when the log last took it; the writer's alone once
// taken. Cleared for good once descriptor 1 is seen closed.
struct Followed {
  bool following = false;
  dev_t device = 0;
  ino_t inode = 0;
};
Followed g_followed;

bool sameFile(const struct stat& info, const Followed& followed) {
  return info.st_dev == followed.device && info.st_ino == followed.inode;
}

}  // namespace

std::string logSetting() {
  const char* value = std::getenv("KESTRABAR_LOG");
  return value != nullptr ? value : "";
}

LogOutput logStandardOutput() {
  // A function-local static: taken at the first call, on whichever thread.
  static const LogOutput taken = [] {
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0) g_followed = {true, info.st_dev, info.st_ino};
    return fd < 0 ? kNoLogOutput : static_cast<LogOutput>(static_cast<uint64_t>(fd));
  }();
  return taken;
}

LogOutput logFollowStandardOutput(LogOutput current) {
  if (current == kNoLogOutput || !g_followed.following) return current;
  const int flags = fcntl(STDOUT_FILENO, F_GETFD);
  if (flags < 0) {
    // Closed by the host: the number is anyone's from now on.
    g_followed.following = false;
    return current;
  }
  struct stat info {};
  if ((flags & FD_CLOEXEC) != 0 || fstat(STDOUT_FILENO, &info) != 0 || sameFile(info, g_followed)) {
    return current;
  }
  // The same number as before, so whoever holds it keeps writing to the log.
  if (dup3(STDOUT_FILENO, toFd(current), O_CLOEXEC) == toFd(current)) {
    g_followed = {true, info.st_dev, info.st_ino};
  }
  return current;
}

LogOutput logOpenFile(const char* path, int* error) {
  // Non-blocking, so opening a FIFO without a reader fails at once instead
  // of waiting for one; the descriptor is made blocking again below.
  const int fd =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  int refused = fd < 0 ? errno : 0;
  struct stat info {};
  if (fd >= 0) {
    const bool checked = fstat(fd, &info) == 0;
    if (checked && !S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
      refused = EINVAL;  // a block device, say: never written to
    } else if (!checked || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      refused = errno;
    }
  }
  if (refused != 0) {
    if (fd >= 0) close(fd);
    if (error != nullptr) *error = refused;
    return kNoLogOutput;
  }
  return static_cast<LogOutput>(static_cast<uint64_t>(fd));
}

bool logWrite(LogOutput output, const char* bytes, size_t length) {
  if (output == kNoLogOutput) return false;
  while (length > 0) {
    const ssize_t n = ::write(toFd(output), bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking destination that is full: wait for room, as a
      // blocking one would make this thread wait.
      pollfd entry{toFd(output), POLLOUT, 0};
      if (poll(&entry, 1, -1) >= 0 || errno == EINTR) continue;
      return false;
    }
    if (n <= 0) {
      if (errno == EPIPE) discardPendingSigpipe();
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void logWatchForks(void (*prepare)(), void (*parent)(), void (*child)()) {
  pthread_atfork(prepare, parent, child);
}

void logPrepareWriterThread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

}  // namespace kvr::platform

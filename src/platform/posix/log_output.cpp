#include "platform/log_output.h"

#include <fcntl.h>
#include <signal.h>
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

}  // namespace

std::string logSetting() {
  const char* value = std::getenv("KESTRABAR_LOG");
  return value != nullptr ? value : "";
}

LogOutput logStandardOutput() { return static_cast<LogOutput>(STDOUT_FILENO); }

LogOutput logOpenFile(const char* path, int* error) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return kNoLogOutput;
  }
  return static_cast<LogOutput>(static_cast<uint64_t>(fd));
}

bool logWrite(LogOutput output, const char* bytes, size_t length) {
  if (output == kNoLogOutput) return false;
  while (length > 0) {
    const ssize_t n = ::write(toFd(output), bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == EPIPE) discardPendingSigpipe();
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void logPrepareWriterThread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

}  // namespace kvr::platform

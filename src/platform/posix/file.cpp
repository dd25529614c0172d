#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kvr::platform {

FileRead readSmallTextFile(const char* path, size_t limit, std::string* content) {
  content->clear();
  // Non-blocking: a FIFO opens at once instead of waiting for a writer, and
  // is then refused like any other file that is not regular.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileRead::kMissing;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return FileRead::kNotRegular;
  }
  // One byte more than the limit tells a cut file from one of exactly that size.
  content->resize(limit + 1);
  size_t got = 0;
  while (got < content->size()) {
    const ssize_t n = read(fd, content->data() + got, content->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  const bool cut = got > limit;
  content->resize(cut ? limit : got);
  return cut ? FileRead::kCut : FileRead::kRead;
}

}  // namespace kvr::platform

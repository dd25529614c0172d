/*
 * Repoints descriptors with dup2, first duplicating the original wherever it is needed again.
 */
#include "bench_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvr::bench {

bool sendToNull(int fd) {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) return false;
  dup2(null_fd, fd);
  close(null_fd);
  return true;
}

FILE* figuresOutputWithStdoutSilenced() {
  // Text still buffered here would otherwise be written to /dev/null after the switch.
  std::fflush(stdout);
  FILE* figures = fdopen(dup(STDOUT_FILENO), "w");
  if (figures == nullptr || !sendToNull(STDOUT_FILENO)) return nullptr;
  return figures;
}

DescriptorRedirect::DescriptorRedirect(int fd, int target) : m_fd(fd), m_saved(dup(fd)) {
  dup2(target, fd);
}

DescriptorRedirect::~DescriptorRedirect() { restore(); }

void DescriptorRedirect::restore() {
  if (m_saved < 0) return;
  dup2(m_saved, m_fd);
  close(m_saved);
  // Makes a repeated call a no-op, such as the destructor's after an explicit restore().
  m_saved = -1;
}

}  // namespace kvr::bench

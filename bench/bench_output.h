// Where a benchmark's output goes: the library's log to /dev/null, so that
// writing it costs as little as it can, and the figures to the terminal.
#pragma once

#include <cstdio>

namespace kvr::bench {

// Points descriptor `fd` at /dev/null; false when /dev/null cannot be opened.
bool sendToNull(int fd);

// Sends standard output (and so the library's log) to /dev/null and returns
// a stream on the original standard output for the figures; null on failure.
FILE* figuresOutputWithStdoutSilenced();

// Points descriptor `fd` at `target` until restore() (or the end of the
// object) points it back where it was.
class DescriptorRedirect {
 public:
  DescriptorRedirect(int fd, int target);
  ~DescriptorRedirect();
  DescriptorRedirect(const DescriptorRedirect&) = delete;
  DescriptorRedirect& operator=(const DescriptorRedirect&) = delete;

  void restore();

 private:
  int m_fd;
  int m_saved;
};

}  // namespace kvr::bench

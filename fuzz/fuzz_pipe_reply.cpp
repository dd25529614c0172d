// The companion's reply as the library reads it: any bytes, up to the
// reply buffer's size, checked and their battery field read. Nothing may be
// read outside the buffer, whatever the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"

namespace {

kvr::PipeManager* link() {
  static kvr::PipeManager* const pipe = [] {
    std::fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    return new kvr::PipeManager(false);
  }();
  return pipe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvr::PipeManager* pipe = link();
  const size_t length = size < static_cast<size_t>(kvr::test::PipeManagerPeer::replySize(*pipe))
                            ? size
                            : static_cast<size_t>(kvr::test::PipeManagerPeer::replySize(*pipe));
  // What a successful read leaves: the bytes, then the terminator.
  char* reply = kvr::test::PipeManagerPeer::reply(*pipe);
  std::memcpy(reply, data, length);
  reply[length] = '\0';
  if (kvr::test::PipeManagerPeer::isValidReply(*pipe, reply)) {
    volatile int32_t battery = kvr::test::PipeManagerPeer::replyBattery(reply);
    (void)battery;
  }
  (void)kvr::test::PipeManagerPeer::replyBattery(reply);
  return 0;
}

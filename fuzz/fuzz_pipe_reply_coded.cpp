// The companion's reply behind a valid kind tag and code (when the first
// byte is below 0x40), so the fuzzer reaches the battery field of accepted
// replies at once. The reply sits in a block of its exact size, so the
// address sanitizer sees any read past its end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bluetooth/channel_types.h"
#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"

namespace {

kvr::PipeManager* g_pipe = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);
  g_pipe = new kvr::PipeManager(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvr::PipeManager& pipe = *g_pipe;
  std::string reply;
  if (size > 0 && data[0] < 0x40) {
    const int64_t code = std::strtoll(kvr::test::PipeManagerPeer::code(pipe), nullptr, 10);
    reply = "284|" + std::to_string(pipe.expectedReplyCode(code)) + "|";
  }
  if (size > 0) reply.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  // As readReply leaves it: at most m_reply_size bytes, and a terminator.
  const size_t length =
      std::min(reply.size(), static_cast<size_t>(kvr::test::PipeManagerPeer::replySize(pipe)));
  // An exact-size copy, so the address sanitizer sees any read past the end.
  char* text = new char[length + 1];
  std::memcpy(text, reply.data(), length);
  text[length] = '\0';
  const bool valid = kvr::test::PipeManagerPeer::isValidReply(pipe, text);
  const int32_t battery = kvr::test::PipeManagerPeer::replyBattery(text);
  if (valid && std::strncmp(text, "284", 3) != 0) std::abort();
  if (std::strchr(text, '|') == nullptr && battery != 0) std::abort();
  delete[] text;
  return 0;
}

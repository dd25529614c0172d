// The command-message builder over every argument value: kind, power, the
// bits of the duration and the channel id. Each message must have the exact
// shape the companion reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bluetooth/channel_types.h"
#include "peers/pipe_manager_peer.h"
#include "pipe/pipe_manager.h"

namespace {

kvr::PipeManager* g_pipe = nullptr;

bool digits(const char* text, int count, int* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_pipe = new kvr::PipeManager(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint8_t kind = data[0];
  const uint8_t power = data[1];
  float seconds = 0;
  std::memcpy(&seconds, data + 2, sizeof seconds);
  int32_t channel = 0;
  std::memcpy(&channel, data + 6, sizeof channel);

  kvr::PipeManager& pipe = *g_pipe;
  const std::string message =
      kvr::test::PipeManagerPeer::commandMessage(pipe, kind, power, seconds, channel);
  const size_t length = message.size();
  const char* m = message.data();
  char kind_text[4];
  std::snprintf(kind_text, sizeof kind_text, "%u", static_cast<unsigned>(kind));
  int value = 0;
  const bool timed = kind == 1 && seconds != 0.0f;
  if (length != (timed ? 17u : 12u)) std::abort();
  if (std::memcmp(m, "978|", 4) != 0 || m[4] != kind_text[0] || m[5] != '|' || m[9] != '|') {
    std::abort();
  }
  if (!digits(m + 6, 3, &value) || value != power) std::abort();
  if (static_cast<uint8_t>(m[10]) != static_cast<uint8_t>(static_cast<uint32_t>(channel) + 1)) {
    std::abort();
  }
  if (!timed) {
    if (m[11] != '\0') std::abort();
    return 0;
  }
  if (m[11] != '|' || m[16] != '\0' || !digits(m + 12, 4, &value)) std::abort();
  // Milliseconds truncated toward zero and capped at 9999; negative and
  // not-a-number durations carry 0.
  const float ms = seconds * 1000.0f;
  const int expected = !(ms >= 0.0f) ? 0 : ms > 9999.0f ? 9999 : static_cast<int>(ms);
  if (value != expected) std::abort();
  return 0;
}

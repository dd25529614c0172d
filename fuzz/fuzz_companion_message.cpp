// The companion's reader of the library's pipe messages, on any bytes: it
// never reads outside the message, and what it accepts is exactly one of
// the shapes the library writes (rebuilt from the fields, the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe/companion_message.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "fuzz_companion_message: %s\n", what);
  std::abort();
}

std::string rebuilt(const kvr::CompanionMessage& m) {
  char text[32];
  if (m.type == kvr::CompanionMessage::Type::kHandshake) {
    std::snprintf(text, sizeof text, "978|%09lld", static_cast<long long>(m.code));
    return std::string(text, 14);  // with its NUL
  }
  std::snprintf(text, sizeof text, "978|%d|%03d|", m.kind, m.power);
  std::string out(text);
  out += static_cast<char>(m.channel_byte);
  if (m.duration_ms >= 0) {
    std::snprintf(text, sizeof text, "|%04d", m.duration_ms);
    out += text;
  }
  out += '\0';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the message is caught.
  const std::vector<char> bytes(data, data + size);
  const kvr::CompanionMessage m = kvr::parseCompanionMessage(bytes.data(), bytes.size());
  if (m.type == kvr::CompanionMessage::Type::kMalformed) return 0;
  if (rebuilt(m) != std::string(bytes.begin(), bytes.end()))
    fail("accepted bytes of another shape");
  if (m.type == kvr::CompanionMessage::Type::kHandshake) {
    if (m.code < 0 || m.code > 999999999) fail("code out of range");
    if (kvr::companionReply(m.code, 87).compare(0, 4, "284|") != 0) fail("reply without its tag");
    return 0;
  }
  if (m.kind < 0 || m.kind > 9 || m.power < 0 || m.power > 999) fail("field out of range");
  if (m.channel != static_cast<int>(m.channel_byte) - 1)
    fail("channel id is not the byte less one");
  if (m.duration_ms < -1 || m.duration_ms > 9999) fail("duration out of range");
  return 0;
}

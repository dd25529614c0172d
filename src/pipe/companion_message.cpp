#include "pipe/companion_message.h"

#include <cstdio>
#include <cstring>

#include "pipe/reply_code.h"

namespace kvr {

namespace {

bool isDigits(const char* text, int count) {
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int64_t digitsValue(const char* text, int count) {
  int64_t value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

constexpr size_t kHandshakeBytes = 14;
constexpr size_t kCommandBytes = 12;
constexpr size_t kTimedCommandBytes = 17;

}  // namespace

CompanionMessage parseCompanionMessage(const char* m, size_t length) {
  CompanionMessage message;
  if (m == nullptr || length < 4 || std::memcmp(m, "978|", 4) != 0 || m[length - 1] != '\0') {
    return message;
  }
  if (length == kHandshakeBytes) {
    if (!isDigits(m + 4, 9)) return message;
    message.type = CompanionMessage::Type::kHandshake;
    message.code = digitsValue(m + 4, 9);
    return message;
  }
  const bool timed = length == kTimedCommandBytes;
  if (length != kCommandBytes && !timed) return message;
  if (m[5] != '|' || m[9] != '|' || !isDigits(m + 4, 1) || !isDigits(m + 6, 3)) return message;
  if (timed && (m[11] != '|' || !isDigits(m + 12, 4))) return message;
  message.type = CompanionMessage::Type::kCommand;
  message.kind = m[4] - '0';
  message.power = static_cast<int>(digitsValue(m + 6, 3));
  message.channel_byte = static_cast<unsigned char>(m[10]);
  message.channel = static_cast<int>(message.channel_byte) - 1;
  message.duration_ms = timed ? static_cast<int>(digitsValue(m + 12, 4)) : -1;
  return message;
}

std::string companionReply(int64_t code, int battery) {
  return "284|" + std::to_string(expectedReplyCode(kReplyTest, code)) + "|" +
         std::to_string(battery);
}

std::string messageHex(const void* bytes, size_t length) {
  const auto* byte = static_cast<const unsigned char*>(bytes);
  std::string out;
  char part[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(byte[i]));
    out += part;
  }
  return out;
}

}  // namespace kvr

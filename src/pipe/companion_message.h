// The companion application's side of the pipe protocol: what a message
// from the library is (a handshake or a command) and the reply that a
// handshake gets. Shared by the companion simulator, the companion and the
// fuzz target, so every server reads the messages the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr {

struct CompanionMessage {
  enum class Type { kMalformed, kHandshake, kCommand };
  Type type = Type::kMalformed;
  int64_t code = -1;          // handshake: the library's nine-digit code
  int kind = -1;              // command: 0 kick, 1 rumble (any digit is read)
  int power = 0;              // command: 0 to 999 as written, 255 at most from the library
  int channel = 0;            // command: the channel id (the channel byte less one)
  int duration_ms = -1;       // command: the timed rumble's milliseconds, -1 when untimed
  unsigned channel_byte = 0;  // command: the raw channel byte
};

// Reads one pipe message of `length` bytes. A handshake is "978|", nine
// digits and NUL (14 bytes); a command "978|k|ppp|c" and NUL (12 bytes) or
// "978|k|ppp|c|mmmm" and NUL (17 bytes). Anything else is kMalformed.
CompanionMessage parseCompanionMessage(const char* m, size_t length);

// The reply to the handshake `code`: "284|<answer>|<battery>", where the
// answer passes the library's reply code test.
std::string companionReply(int64_t code, int battery);

// The bytes of a message for a log line: "39 37 38 7C ...".
std::string messageHex(const void* bytes, size_t length);

}  // namespace kvr

// The device wire protocol in one place: the bytes the library sends and the
// bytes it looks for in a device's answers (the channels are in
// protocol/channel_model.h). The library, the simulator and the tests all
// take them from here, so the simulator answers the library's bytes by
// construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

namespace protocol {

// ---- host to device ---------------------------------------------------------

// Every command and request packet starts with these two bytes.
inline constexpr std::array<uint8_t, 2> kCommandPrefix = {0x2A, 0xB0};

// The third byte of a command packet (the log lines call it "target").
enum CommandKind : uint8_t {
  kKick = 0,
  kRumble = 1,
};

// A command packet: prefix, kind, power.
constexpr size_t kCommandPacketBytes = 4;
constexpr std::array<uint8_t, kCommandPacketBytes> commandPacket(uint8_t kind, uint8_t power) {
  return {kCommandPrefix[0], kCommandPrefix[1], kind, power};
}

// The one-byte keep-alive message.
constexpr uint8_t kPingByte = 0x4C;

// Requests: prefix and one request byte.
constexpr uint8_t kVersionRequest = 0x94;
constexpr uint8_t kLeaveUpdateMode = 0x76;
constexpr size_t kRequestPacketBytes = 3;
constexpr std::array<uint8_t, kRequestPacketBytes> requestPacket(uint8_t request) {
  return {kCommandPrefix[0], kCommandPrefix[1], request};
}

// An update request, passed on from the host as it is, is this long.
constexpr int32_t kUpdateRequestBytes = 100;

// The greeting of a newly linked device (and TestDevice): a rumble of this
// power for this many seconds.
constexpr uint8_t kGreetingPower = 204;
constexpr float kGreetingSeconds = 1.0f;

// ---- device to host ---------------------------------------------------------

// Starts every answer line; the line ends with a line feed or a zero byte.
constexpr uint8_t kAnswerMarker = 0xBD;
constexpr uint8_t kLineEnd = '\n';

// The answer a device gives to an update request.
inline constexpr char kUpdateAccepted[] = "OK";

}  // namespace protocol

}  // namespace kvr

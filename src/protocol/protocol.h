// The device wire protocol in one place: the bytes the library sends, the
// bytes it looks for in a device's answers, and the channels with their ids
// and JSON keys. The library, the simulator and the tests all take them from
// here, so the simulator answers the library's bytes by construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

// ---- channels ---------------------------------------------------------------

enum ChannelId : int32_t {
  kChannelGlobal = 0,
  kChannelRifle = 1,  // rifleBolt, then rifleButt
  kChannelRifleButt = 2,
  kChannelRifleBolt = 3,
  kChannelPistol1 = 4,
  kChannelPistol2 = 5,
  kChannelOther = 6,
  kChannelVest = 7,
};

// Channels 2..7 can be assigned devices by the host.
constexpr size_t kAssignableChannels = 6;
constexpr int32_t kFirstAssignableChannel = kChannelRifleButt;

constexpr bool isAssignableChannel(int32_t id) {
  return id >= kChannelRifleButt && id <= kChannelVest;
}

// The assignable channels in id order, with the key of each in the JSON
// documents.
struct AssignableChannel {
  int32_t id;
  const char* key;
};
inline constexpr std::array<AssignableChannel, kAssignableChannels> kAssignable = {{
    {kChannelRifleButt, "rifleButt"},
    {kChannelRifleBolt, "rifleBolt"},
    {kChannelPistol1, "pistol1"},
    {kChannelPistol2, "pistol2"},
    {kChannelOther, "other"},
    {kChannelVest, "vest"},
}};

// Index of an assignable channel in kAssignable (and in every per-channel
// array of the library); only for ids 2..7.
constexpr size_t assignableIndex(int32_t id) { return static_cast<size_t>(id - kChannelRifleButt); }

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

/*
 * Carries kicks and rumbles to the library and records where each went. Game messages enter
 * through `relay`, which checks them and calls `kick` or `rumble`; the page's test buttons have
 * those and `shot`. Each calls the library's export first and then `noteSent`, which stamps the
 * time, asks `devicesOf` who is on the channel at that moment and hands both to the activity. What
 * must last between a game's messages is kept in the caller's `Connection`, not in the relay.
 */
#include "companion/relay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "protocol/channel_model.h"
#include "protocol/protocol.h"

namespace kestrabar {

namespace {

// The most devices the companion looks at for one command.
constexpr int kMaxDevices = 64;

// Bits of the channel lists (KestrabarDeviceInfo::channels) that a command
// on `channel` reaches; 0 for a channel that reaches none.
uint32_t channelBits(int channel) {
  if (channel == kvr::kChannelGlobal) return kvr::channelBit(kvr::kChannelGlobal);
  uint32_t bits = 0;
  for (const kvr::AssignableChannel& list : kvr::kAssignable) {
    if (kvr::commandReachesList(channel, list.id)) bits |= kvr::channelBit(list.id);
  }
  return bits;
}

}  // namespace

std::vector<std::string> CommandRelay::devicesOf(int channel) const {
  std::vector<std::string> names;
  const uint32_t bits = channelBits(channel);
  if (bits == 0 || m_library.ext().GetDevices == nullptr) return names;
  std::vector<KestrabarDeviceInfo> infos(kMaxDevices);
  for (KestrabarDeviceInfo& info : infos) info.size = sizeof info;
  const int32_t count = m_library.ext().GetDevices(infos.data(), kMaxDevices);
  // `infos` has 64 entries, so the loop stops there even if a larger count comes back; a count of
  // 0 or less gives no names.
  for (int32_t i = 0; i < count && i < kMaxDevices; ++i) {
    const KestrabarDeviceInfo& info = infos[static_cast<size_t>(i)];
    if ((info.channels & bits) != 0) names.emplace_back(info.name);
  }
  return names;
}

void CommandRelay::noteSent(int kind, int power, float seconds, int channel) {
  DeviceCommand command;
  command.when = std::chrono::steady_clock::now();
  command.kind = kind;
  command.power = power;
  // Rounded, not cut, to whole milliseconds: 0.25 s is noted as 250.
  command.duration_ms = static_cast<int>(std::lround(seconds * 1000.0f));
  m_activity.commandSent(devicesOf(channel), command);
}

void CommandRelay::noteTest(const std::string& device) {
  DeviceCommand command;
  command.when = std::chrono::steady_clock::now();
  command.kind = kvr::protocol::kRumble;
  command.power = kvr::protocol::kGreetingPower;
  command.duration_ms = static_cast<int>(kvr::protocol::kGreetingSeconds * 1000);
  m_activity.commandSent({device}, command);
}

void CommandRelay::kick(uint8_t power, int channel) {
  m_library.api().KickChannel(power, channel);
  noteSent(kvr::protocol::kKick, power, 0, channel);
}

void CommandRelay::rumble(uint8_t power, float seconds, int channel) {
  m_library.api().RumbleChannel(power, seconds, channel);
  noteSent(kvr::protocol::kRumble, power, seconds, channel);
}

void CommandRelay::shot(uint8_t kick_power, uint8_t rumble_power, float seconds, int channel) {
  m_library.api().ShotChannel(kick_power, rumble_power, seconds, channel);
  // A part of power 0 is not noted: a shot with kick 0 and rumble 100 is recorded as a rumble
  // alone.
  if (kick_power != 0) noteSent(kvr::protocol::kKick, kick_power, 0, channel);
  if (rumble_power != 0) noteSent(kvr::protocol::kRumble, rumble_power, seconds, channel);
}

bool CommandRelay::relay(Connection& connection, const kvr::CompanionMessage& command,
                         std::string* text) {
  const std::string where = " on channel " + std::to_string(command.channel);
  // Tested before the cast to uint8_t, which would turn 256 into 0.
  if (command.power > 255) {
    *text = "power " + std::to_string(command.power) + " is above 255: ignored";
    connection.kick_tail_due = false;
    return false;
  }
  const auto power = static_cast<uint8_t>(command.power);
  if (command.kind == kvr::protocol::kKick) {
    // After kick 200 on channel 4, a kick 0 on channel 4 is that kick's end: the mark is cleared
    // and nothing is sent. A second kick 0 there, or one on another channel, finds no matching
    // mark and goes to the library as a kick.
    if (power == 0 && connection.kick_tail_due && connection.kick_channel == command.channel) {
      connection.kick_tail_due = false;
      *text = "kick 0" + where + " (the end of the kick, sent with it)";
      return true;
    }
    kick(power, command.channel);
    connection.kick_tail_due = true;
    connection.kick_channel = command.channel;
    *text = "KickChannel(" + std::to_string(power) + ", " + std::to_string(command.channel) + ")";
    return true;
  }
  // A message of another kind ends the wait, so a kick 0 that follows a rumble is sent.
  connection.kick_tail_due = false;
  if (command.kind == kvr::protocol::kRumble) {
    // "0000" is a timed rumble shorter than a millisecond: it stays timed
    // (the shortest the library can time), never becoming an endless one.
    float seconds = 0;
    // A negative duration leaves `seconds` at 0, the untimed rumble; 0 becomes 0.001 and 1500
    // becomes 1.5.
    if (command.duration_ms >= 0)
      seconds = static_cast<float>(std::max(command.duration_ms, 1)) / 1000.0f;
    rumble(power, seconds, command.channel);
    char call[96];
    std::snprintf(call, sizeof call, "RumbleChannel(%d, %.3f, %d)", power, seconds,
                  command.channel);
    *text = call;
    return true;
  }
  *text = "command kind " + std::to_string(command.kind) + " is neither kick nor rumble: ignored";
  return false;
}

}  // namespace kestrabar

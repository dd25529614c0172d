// Haptic command exports.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"
#include "api/route.h"
#include "bluetooth/bluetooth_manager.h"
#include "commands/channel_commands.h"
#include "pipe/pipe_manager.h"
#include "protocol/protocol.h"

using namespace kvr;

namespace {

// The bodies of the command exports, called directly by each other: the
// pipe writes of one export share one deadline.
void kickChannel(uint8_t power, int32_t channel, int64_t deadline_ms) {
  // A kick is two commands, the power and then zero, so the order matters: swapped, the non-zero
  // power would be the last one sent.
  dispatchCommand(protocol::kKick, power, 0.0f, channel, deadline_ms);
  dispatchCommand(protocol::kKick, 0, 0.0f, channel, deadline_ms);
}

// The kick goes before the rumble, and a zero power skips its part: powers 5 and 0 give the two
// kick commands and no rumble, while 0 and 0 send nothing. The deadline is taken once, so the
// three commands of a full shot share it instead of each getting a fresh one.
void shotChannel(uint8_t kick_power, uint8_t rumble_power, float seconds, int32_t channel) {
  const int64_t deadline_ms = PipeManager::commandDeadlineMs();
  if (kick_power != 0) kickChannel(kick_power, channel, deadline_ms);
  if (rumble_power != 0) {
    dispatchCommand(protocol::kRumble, rumble_power, seconds, channel, deadline_ms);
  }
}

}  // namespace

extern "C" {

KESTRABARVR_API void KickChannel(uint8_t power, int32_t channel) {
  noThrow([&] { kickChannel(power, channel, PipeManager::commandDeadlineMs()); });
}

KESTRABARVR_API void Kick(uint8_t power) {
  noThrow([&] { kickChannel(power, kChannelRifle, PipeManager::commandDeadlineMs()); });
}

// Unlike the rumble part of a shot, a power of 0 is still dispatched here.
KESTRABARVR_API void RumbleChannel(uint8_t power, float seconds, int32_t channel) {
  noThrow([&] {
    dispatchCommand(protocol::kRumble, power, seconds, channel, PipeManager::commandDeadlineMs());
  });
}

KESTRABARVR_API void Rumble(uint8_t power, float seconds) {
  noThrow([&] {
    dispatchCommand(protocol::kRumble, power, seconds, kChannelRifle,
                    PipeManager::commandDeadlineMs());
  });
}

KESTRABARVR_API void ShotChannel(uint8_t kick_power, uint8_t rumble_power, float seconds,
                                 int32_t channel) {
  noThrow([&] { shotChannel(kick_power, rumble_power, seconds, channel); });
}

KESTRABARVR_API void Shot(uint8_t kick_power, uint8_t rumble_power, float seconds) {
  noThrow([&] { shotChannel(kick_power, rumble_power, seconds, kChannelRifle); });
}

// Addresses one device through the manager's io, with no channel and no pipe deadline. Without a
// manager nothing is sent.
KESTRABARVR_API void TestDevice(KestrabarDevice device) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) {
      manager->io().sendCommand(protocol::kRumble, protocol::kGreetingPower,
                                protocol::kGreetingSeconds, toDevice(device));
    }
  });
}

KESTRABARVR_API uint8_t TempoToKickPower(float seconds_between_shots) {
  return tempoToKickPower(seconds_between_shots);
}

}  // extern "C"

// Haptic command exports.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"
#include "api/route.h"
#include "bluetooth/BluetoothManager.h"
#include "commands/Dispatch.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API void KickChannel(uint8_t power, int32_t channel) {
  noThrow([&] {
    dispatchCommand(protocol::kKick, power, 0.0f, channel);
    dispatchCommand(protocol::kKick, 0, 0.0f, channel);
  });
}

KESTRABARVR_API void Kick(uint8_t power) { KickChannel(power, kChannelRifle); }

KESTRABARVR_API void RumbleChannel(uint8_t power, float seconds, int32_t channel) {
  noThrow([&] { dispatchCommand(protocol::kRumble, power, seconds, channel); });
}

KESTRABARVR_API void Rumble(uint8_t power, float seconds) {
  RumbleChannel(power, seconds, kChannelRifle);
}

KESTRABARVR_API void ShotChannel(uint8_t kick_power, uint8_t rumble_power, float seconds,
                                 int32_t channel) {
  if (kick_power != 0) KickChannel(kick_power, channel);
  if (rumble_power != 0) RumbleChannel(rumble_power, seconds, channel);
}

KESTRABARVR_API void Shot(uint8_t kick_power, uint8_t rumble_power, float seconds) {
  ShotChannel(kick_power, rumble_power, seconds, kChannelRifle);
}

KESTRABARVR_API void TestDevice(KestrabarDevice device) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) {
      manager->sendCommand(protocol::kRumble, protocol::kGreetingPower, protocol::kGreetingSeconds,
                           toDevice(device));
    }
  });
}

KESTRABARVR_API uint8_t TempoToKickPower(float seconds_between_shots) {
  return tempoToKickPower(seconds_between_shots);
}

}  // extern "C"

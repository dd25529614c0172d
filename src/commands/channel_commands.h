// Commands to the devices of a channel of a manager, and the kick power of a
// firing tempo. Which way a command goes (the companion application's pipe
// or Bluetooth) is decided above, in api/route.h.
#pragma once

#include <cstdint>

namespace kvr {

class BluetoothManager;

// One command to every device of channel `channel` of `manager`: 0 the
// global channel, 1 the rifle pair (rifleBolt, then rifleButt), 2..7 one
// assignable channel; any other id is logged and dropped.
void sendToChannelId(BluetoothManager& manager, uint8_t kind, uint8_t power, float seconds,
                     int32_t channel);

// Kick power for a firing tempo (seconds between two shots).
uint8_t tempoToKickPower(float seconds);

}  // namespace kvr

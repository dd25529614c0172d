#include "commands/channel_commands.h"

#include <cmath>

#include "bluetooth/bluetooth_manager.h"
#include "log/log.h"
#include "protocol/channel_model.h"

namespace kvr {

void sendToChannelId(BluetoothManager& manager, uint8_t kind, uint8_t power, float seconds,
                     int32_t channel) {
  logNarrow(LogLevel::kTrace, "Bluetooth : channel : %d ; target : %d ; power : %d\n", channel,
            kind, power);
  if (channel == kChannelRifle) {
    for (int32_t pair_channel : kRiflePair)
      manager.io().sendToChannel(kind, power, seconds, pair_channel);
    return;
  }
  if (!manager.io().sendToChannel(kind, power, seconds, channel)) {
    logNarrow(LogLevel::kWarning,
              "Dll interface : Error : undefined behavior for targeted channel %d\n", channel);
  }
}

uint8_t tempoToKickPower(float seconds) {
  if (std::isnan(seconds)) return 0;
  const float ms = seconds * 1000.0f;
  if (ms >= 130.0f || seconds < 0.0f) return 255;
  if (ms <= 30.0f) return 0;
  const float power = (ms - 30.0f) * 2.56f;
  if (!(power < 255.0f)) return 255;
  return static_cast<uint8_t>(power);
}

}  // namespace kvr

#include "commands/Dispatch.h"

#include <cmath>

#include "api/globals.h"
#include "bluetooth/BluetoothManager.h"
#include "pipe/PipeManager.h"
#include "platform/log.h"

namespace kvr {

void dispatchCommand(uint8_t kind, uint8_t power, float seconds, int32_t channel) {
  PipeManager* pipe = g_pipe_manager.load();
  if (!g_initialized || pipe == nullptr) return;

  const bool redirected = pipe->m_redirected.load();
  logNarrow("Dll interface : redirection : %d\n", redirected ? 1 : 0);
  if (redirected) {
    pipe->sendCommandMessage(kind, power, seconds, channel);
    return;
  }

  BluetoothManager* manager = g_bluetooth_manager.load();
  logNarrow("IsAlive : %d\n", manager != nullptr ? 1 : 0);
  if (manager == nullptr) return;

  logNarrow("Bluetooth : channel : %d ; target : %d ; power : %d\n", channel, kind, power);
  if (channel == kChannelRifle) {
    manager->sendToChannel(kind, power, seconds, &manager->m_rifle_bolt);
    manager->sendToChannel(kind, power, seconds, &manager->m_rifle_butt);
    return;
  }
  ChannelList* list = manager->channelListById(channel);
  if (list == nullptr) {
    logNarrow("Dll interface : Error : undefined behavior for targeted channel %d\n", channel);
    return;
  }
  manager->sendToChannel(kind, power, seconds, list);
}

uint8_t tempoToKickPower(float seconds) {
  // Without this, NaN would fail each comparison below and end up as 255.
  if (std::isnan(seconds)) return 0;
  const float ms = seconds * 1000.0f;
  if (ms >= 130.0f || seconds < 0.0f) return 255;
  if (ms <= 30.0f) return 0;
  // 100 ms gives 70 * 2.56 = 179.2, cut to 179; from about 129.6 ms the product reaches 255.
  const float power = (ms - 30.0f) * 2.56f;
  if (!(power < 255.0f)) return 255;
  return static_cast<uint8_t>(power);
}

}  // namespace kvr

/*
 * Sends a command down at most one of two paths, the companion's pipe or the local manager, and
 * drops it when neither is there.
 */
#include "api/route.h"

#include "commands/channel_commands.h"
#include "log/log.h"
#include "pipe/pipe_manager.h"
#include "session/session.h"

namespace kvr {

void dispatchCommand(uint8_t kind, uint8_t power, float seconds, int32_t channel,
                     int64_t pipe_deadline_ms) {
  PipeManager* pipe = session::companionLink();
  if (!session::initialized() || pipe == nullptr) return;

  // Read once, so the traced value and the branch taken agree even if a hand-over happens
  // meanwhile.
  const bool redirected = pipe->redirected();
  logNarrow(LogLevel::kTrace, "Dll interface : redirection : %d\n", redirected ? 1 : 0);
  if (redirected) {
    pipe->sendCommandMessage(kind, power, seconds, channel, pipe_deadline_ms);
    return;
  }

  BluetoothManager* manager = session::manager();
  logNarrow(LogLevel::kTrace, "IsAlive : %d\n", manager != nullptr ? 1 : 0);
  // An initialised library can be without a manager while the devices change hands.
  if (manager == nullptr) return;
  sendToChannelId(*manager, kind, power, seconds, channel);
}

}  // namespace kvr

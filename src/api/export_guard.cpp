/*
 * Hands exports the session's current manager, logging whether there is one once the session is
 * initialised.
 */
#include "api/export_guard.h"

#include "session/session.h"

namespace kvr {

BluetoothManager* guardedManager() {
  if (!session::initialized()) return nullptr;
  BluetoothManager* manager = session::manager();
  logNarrow(LogLevel::kTrace, "IsAlive : %d\n", manager != nullptr ? 1 : 0);
  return manager;
}

}  // namespace kvr

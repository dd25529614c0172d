#include "api/export_guard.h"

#include "api/globals.h"

namespace kvr {

BluetoothManager* guardedManager() {
  if (!g_initialized) return nullptr;
  BluetoothManager* manager = g_bluetooth_manager.load();
  logNarrow("IsAlive : %d\n", manager != nullptr ? 1 : 0);
  return manager;
}

}  // namespace kvr

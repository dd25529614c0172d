#include "bluetooth/BluetoothManager.h"

// Placeholder until the manager, keep-alive and battery threads land.
namespace kvr {

void BluetoothManager::mainLoop() {}
void BluetoothManager::pingLoop() {}
void BluetoothManager::batteryLoop() {}

}  // namespace kvr

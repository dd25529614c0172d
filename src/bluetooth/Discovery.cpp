#include "bluetooth/BluetoothManager.h"

// Placeholder until discovery and registration land.
namespace kvr {

void BluetoothManager::searchDevices(int, bool) {}
KestrabarVRDevice* BluetoothManager::registerDevice(const char16_t*) { return nullptr; }
void BluetoothManager::forceDevice(const char16_t*, int32_t) {}

}  // namespace kvr

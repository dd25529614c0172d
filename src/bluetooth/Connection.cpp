#include "bluetooth/BluetoothManager.h"

// Placeholder until connection lands.
namespace kvr {

void BluetoothManager::connectDevice(platform::BtDeviceInfo, KestrabarVRDevice*) {}

}  // namespace kvr

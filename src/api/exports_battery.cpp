// The battery level export.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"
#include "bluetooth/bluetooth_manager.h"
#include "pipe/pipe_manager.h"
#include "session/session.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API uint8_t GetBatteryLevel(void) {
  return noThrow<uint8_t>(0, [&]() -> uint8_t {
    if (session::initialized()) {
      if (BluetoothManager* manager = guardedManager()) return manager->workers().batteryLevel();
    }
    // While the companion application holds the devices, its figure.
    PipeManager* pipe = session::companionLink();
    if (pipe != nullptr && pipe->redirected()) {
      return static_cast<uint8_t>(pipe->remoteBattery() & 0xFF);
    }
    return 0;
  });
}

}  // extern "C"

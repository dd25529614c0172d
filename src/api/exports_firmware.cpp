// Firmware and parameter exports, and the trigger listener switches.
// Placeholders until the firmware requests and the trigger listener land.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"

using namespace kvr;

extern "C" {

KESTRABARVR_API KestrabarWChar* TryFirmwareUpdate(KestrabarDevice, const KestrabarWChar*,
                                                  const uint8_t*) {
  return nullptr;
}
KESTRABARVR_API void StopUpdateMode(KestrabarDevice) {}
KESTRABARVR_API void TrySendParam(KestrabarDevice, const uint8_t*, int32_t) {}
KESTRABARVR_API void initTrigger(void) {}
KESTRABARVR_API void cancelTrigger(void) {}

}  // extern "C"

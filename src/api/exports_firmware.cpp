// Firmware and parameter exports, and the trigger listener switches.
#include "KestrabarVR_API.h"
#include "api/export_guard.h"
#include "bluetooth/bluetooth_manager.h"
#include "commands/firmware.h"
#include "commands/trigger.h"

using namespace kvr;

// KestrabarWChar is wchar_t on Windows and char16_t elsewhere: UTF-16 units
// either way.
static_assert(sizeof(KestrabarWChar) == sizeof(char16_t));

extern "C" {

// Hands back the pointer from tryFirmwareUpdate as it is, without copying, or null when there is
// no manager to run the update on.
KESTRABARVR_API KestrabarWChar* TryFirmwareUpdate(KestrabarDevice device,
                                                  const KestrabarWChar* expected_version,
                                                  const uint8_t* update_request) {
  return noThrow<KestrabarWChar*>(nullptr, [&]() -> KestrabarWChar* {
    BluetoothManager* manager = guardedManager();
    if (manager == nullptr) return nullptr;
    // The casts only change the name of the unit type; the static_assert above keeps both types
    // equally wide.
    char16_t* answer =
        tryFirmwareUpdate(*manager, toDevice(device),
                          reinterpret_cast<const char16_t*>(expected_version), update_request);
    return reinterpret_cast<KestrabarWChar*>(answer);
  });
}

KESTRABARVR_API void StopUpdateMode(KestrabarDevice device) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) stopUpdateMode(*manager, toDevice(device));
  });
}

KESTRABARVR_API void TrySendParam(KestrabarDevice device, const uint8_t* bytes, int32_t length) {
  noThrow([&] {
    if (BluetoothManager* manager = guardedManager()) {
      // Goes to the manager's I/O directly, not through dispatchCommand, so no kind, power or
      // channel applies here.
      manager->io().sendRaw(toDevice(device), bytes, length);
    }
  });
}

KESTRABARVR_API void initTrigger(void) {
  // Unlike the exports above, this one asks for no manager before it reaches the switch.
  noThrow([] { startTriggerListening(); });
}

KESTRABARVR_API void cancelTrigger(void) {
  noThrow([] { cancelTriggerListening(); });
}

}  // extern "C"

// Firmware requests: the version request and the update request with their
// answer lines, the leave-update-mode request, and the reader of one answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

class BluetoothManager;
class KestrabarVRDevice;

// An answer text holds at most 99 units and a terminator.
constexpr size_t kAnswerUnits = 100;
// One answer, from its marker to its line end, comes within this long, in
// real time; each receive waits at most what is left of it.
constexpr int kAnswerWaitMs = 5000;

// Reads one answer line (skipping bytes before the 0xBD marker) into `text`
// (kAnswerUnits units). The text is empty when no complete answer came.
void readDeviceString(KestrabarVRDevice* device, char16_t* text);

// Asks the device for its version and, when it differs from `expected`,
// passes the 100-byte `request` on and returns the device's answer ("" when
// the versions are equal). The text comes from platform::taskMemAlloc and
// belongs to the caller. Null when the version answer did not come within
// kAnswerWaitMs (nothing more is sent then), when the update answer was not
// read (no link, a failed receive, or not within kAnswerWaitMs), or when the
// text cannot be allocated.
char16_t* tryFirmwareUpdate(BluetoothManager& manager, KestrabarVRDevice* device,
                            const char16_t* expected, const uint8_t* request);

// Tells the device to leave its update mode; no answer is read.
void stopUpdateMode(BluetoothManager& manager, KestrabarVRDevice* device);

}  // namespace kvr

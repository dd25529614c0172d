// Helpers every export uses: the common guard and the rule that no
// exception leaves the library.
#pragma once

#include <utility>

#include "KestrabarVR_API.h"
#include "log/log.h"

namespace kvr {

class BluetoothManager;
class KestrabarVRDevice;

// The host's opaque device handle is a pointer to the record.
inline KestrabarVRDevice* toDevice(KestrabarDevice device) {
  return reinterpret_cast<KestrabarVRDevice*>(device);
}

// The common guard: null before initialisation (nothing logged); otherwise
// logs "IsAlive : %d\n" and returns the current manager, which may be null.
BluetoothManager* guardedManager();

// Runs an export's body; an exception is logged and gives the neutral result.
template <typename Result, typename Body>
Result noThrow(Result neutral, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    logNarrow(LogLevel::kError, "Dll interface : internal error, call ignored\n");
    return neutral;
  }
}

template <typename Body>
void noThrow(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    logNarrow(LogLevel::kError, "Dll interface : internal error, call ignored\n");
  }
}

}  // namespace kvr

/*
 * Turns a receive that brought no byte into one log line, wording timeouts apart from failures.
 */
#include "commands/Receive.h"

#include "bluetooth/KestrabarVRDevice.h"
#include "log/log.h"

namespace kvr {

void logReceiveFailure(const KestrabarVRDevice& device, platform::RecvResult result) {
  if (result == platform::RecvResult::kTimeout) {
    logWide(u"Bluetooth : recv timed out from %s.\n", device.m_name);
    return;
  }
  // Only kError asks lastError(); any other result that gets here logs 0.
  const int code = result == platform::RecvResult::kError ? DeviceSocket::lastError() : 0;
  logWide(u"Bluetooth : recv failed with error %d from %s.\n", code, device.m_name);
}

}  // namespace kvr

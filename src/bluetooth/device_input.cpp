/*
 * Arbitrates a device's incoming bytes with two flags under one lock: the reply claim raises its
 * flag first and then waits for the battery flag to fall, while a battery claim never waits and is
 * simply refused.
 */
#include "bluetooth/device_input.h"

#include <chrono>

namespace kvr {

void DeviceInput::claimForReply(int wait_ms) {
  MutexLock lock(m_lock);
  m_reading_reply = true;
  // Fixed once, so a spurious wakeup can't lengthen the wait; after a timeout the reply claim
  // stands all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (m_battery_receiving) {
    if (m_battery_released.wait_until(m_lock, deadline) == std::cv_status::timeout) break;
  }
}

void DeviceInput::releaseReply() {
  MutexLock lock(m_lock);
  m_reading_reply = false;
}

bool DeviceInput::claimForBattery() {
  MutexLock lock(m_lock);
  if (m_reading_reply) return false;
  m_battery_receiving = true;
  return true;
}

void DeviceInput::releaseBattery() {
  {
    MutexLock lock(m_lock);
    m_battery_receiving = false;
  }
  m_battery_released.notify_all();
}

bool DeviceInput::batteryReceiving() const {
  MutexLock lock(m_lock);
  return m_battery_receiving;
}

}  // namespace kvr

// Who takes a device's incoming bytes: the reply reader (the firmware and
// device-string answers) or the battery walk. While the reply reader holds
// the input no battery receive begins, and the one under way lets go at its
// next slice; the reply reader is woken when it has. The trigger listener
// takes no claim: it may read alongside either, as it always could.
#pragma once

#include <atomic>
#include <condition_variable>

#include "base/mutex.h"

namespace kvr {

class DeviceInput {
 public:
  // The reply reader's claim: from here on the battery walk keeps away; waits
  // at most `wait_ms` real milliseconds for a battery receive under way.
  void claimForReply(int wait_ms) KVR_EXCLUDES(m_lock);
  void releaseReply() KVR_EXCLUDES(m_lock);
  // The battery walk's claim: false, and nothing claimed, while the reply
  // reader holds the input.
  bool claimForBattery() KVR_EXCLUDES(m_lock);
  void releaseBattery() KVR_EXCLUDES(m_lock);

  // Whether the reply reader holds the input (or waits for it); a battery
  // receive looks between its slices.
  bool replyClaimed() const { return m_reading_reply.load(); }
  bool batteryReceiving() const KVR_EXCLUDES(m_lock);

 private:
  mutable Mutex m_lock;
  std::condition_variable_any m_battery_released;
  // Written under m_lock, read without it between a battery receive's slices.
  std::atomic<bool> m_reading_reply{false};
  bool m_battery_receiving KVR_GUARDED_BY(m_lock) = false;
};

// The reply reader's claim for one scope; a null input claims nothing.
class ReplyClaim {
 public:
  ReplyClaim(DeviceInput* input, int wait_ms) : m_input(input) {
    if (m_input != nullptr) m_input->claimForReply(wait_ms);
  }
  ~ReplyClaim() {
    if (m_input != nullptr) m_input->releaseReply();
  }
  ReplyClaim(const ReplyClaim&) = delete;
  ReplyClaim& operator=(const ReplyClaim&) = delete;

 private:
  DeviceInput* m_input;
};

// The battery walk's claim for one scope, when it could be had.
class BatteryClaim {
 public:
  explicit BatteryClaim(DeviceInput& input) : m_input(input), m_held(input.claimForBattery()) {}
  ~BatteryClaim() {
    if (m_held) m_input.releaseBattery();
  }
  BatteryClaim(const BatteryClaim&) = delete;
  BatteryClaim& operator=(const BatteryClaim&) = delete;
  bool held() const { return m_held; }

 private:
  DeviceInput& m_input;
  bool m_held;
};

}  // namespace kvr

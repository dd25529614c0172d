/*
 * Runs a manager's two periodic loops on detached threads, one sending a keep-alive byte and one
 * receiving a battery level byte. Each cycle takes a new snapshot of the registry's lists and
 * skips devices that are not linked. A device can be in several lists, so each loop keeps the
 * devices it has handled in `done` and serves them once per cycle. The manager state ends both
 * loops through running() and supplies their sleep periods.
 */
#include "bluetooth/workers.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <vector>

#include "base/events.h"
#include "bluetooth/stop_timers.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "protocol/protocol.h"

namespace kvr {

namespace {

bool served(const std::vector<KestrabarVRDevice*>& done, const KestrabarVRDevice* device) {
  return std::find(done.begin(), done.end(), device) != done.end();
}

// The battery receive waits in slices of this many real milliseconds, so a
// reply reader that claims the socket's input meanwhile waits one at most.
constexpr int kBatterySliceMs = 50;

// Receives the battery byte within `timeout_ms`; false, without receiving,
// when the reply reader holds the device's input.
bool receiveBatteryByte(KestrabarVRDevice& device, uint8_t* byte, int timeout_ms,
                        const ManagerState& state, platform::RecvResult* result) {
  // The claim spans all slices of one receive, not each slice separately.
  const BatteryClaim claim(device.input());
  if (!claim.held()) return false;
  for (int waited = 0;;) {
    // The last slice is cut to what is left: a timeout of 120 gives waits of 50, 50 and 20. A
    // timeout of 0 still makes one receive, with a zero wait.
    const int slice = std::min(kBatterySliceMs, timeout_ms - waited);
    *result = device.socket().recvByte(byte, slice);
    waited += slice;
    if (*result != platform::RecvResult::kTimeout || waited >= timeout_ms ||
        device.input().replyClaimed() || !state.running()) {
      // True says that a receive was tried, not that a byte came; the caller must look at
      // `*result`, which is still kTimeout after an early exit for a reply claim or a stop.
      return true;
    }
  }
}

}  // namespace

bool Workers::startThread(void (Workers::*body)()) {
  // Counted before the thread exists, so a running thread is never missing from the count; a
  // failed start takes the count back below.
  m_state.threadStarting();
  if (platform::startDetachedThread([this, body] { (this->*body)(); })) return true;
  m_state.threadEnded();
  logNarrow(LogLevel::kWarning, "Bluetooth : could not start a worker thread\n");
  return false;
}

void Workers::ensureStarted() {
  if (!m_ping_started) m_ping_started = startThread(&Workers::pingLoop);
  if (!m_battery_started) m_battery_started = startThread(&Workers::batteryLoop);
  ensureRumbleStopTimer();
}

void Workers::pingLoop() {
  // Declared first, so it is destroyed last, after `done`.
  const ThreadEnd end(m_state);
  std::vector<KestrabarVRDevice*> done;
  while (m_state.running()) {
    try {
      done.clear();
      const auto lists = m_registry.snapshotAll();
      for (size_t i = 0; i < lists.size(); ++i) {
        for (KestrabarVRDevice* device : lists[i]) {
          if (!device->linked()) continue;
          // The rest of this list was served through an earlier one.
          if (served(done, device)) break;
          if (device->sendOrUnlink(&protocol::kPingByte, 1) < 0) {
            logWide(LogLevel::kWarning, u"Bluetooth : send error to %s.\n", device->name());
            reportLinkChange(device);
          } else {
            logWide(LogLevel::kTrace,
                    u"Bluetooth : Successful ping sent to %s in channel number %d\n",
                    device->name(), static_cast<int>(i + 1));
          }
          // A device whose send failed is recorded too.
          done.push_back(device);
        }
      }
    } catch (const std::exception&) {
      logNarrow(LogLevel::kWarning, "Bluetooth : keep-alive cycle stopped by an internal error\n");
    }
    // Outside the try block, so a cycle cut short by an exception also waits a full period before
    // the next.
    platform::sleepSeconds(m_state.pingPeriodS());
  }
}

void Workers::batteryLoop() {
  const ThreadEnd end(m_state);
  // A device that never sends its byte holds the walk for one period at most.
  const int64_t wait_ms = std::min<int64_t>(
      platform::clockToRealMs(static_cast<int64_t>(m_state.batteryPeriodS()) * 1000), INT_MAX);
  // Computed once, before the loop: a later change of the period alters the sleep below but not
  // this timeout. The limit of INT_MAX above keeps the cast from changing the value.
  const int timeout_ms = m_state.batteryPeriodS() > 0 ? static_cast<int>(wait_ms) : 0;

  std::vector<KestrabarVRDevice*> done;
  while (m_state.running()) {
    try {
      done.clear();
      bool level_taken = false;
      const auto lists = m_registry.snapshotAll();
      for (const auto& list : lists) {
        for (KestrabarVRDevice* device : list) {
          if (!device->linked()) continue;
          if (served(done, device)) break;
          uint8_t byte = 0;
          platform::RecvResult result = platform::RecvResult::kTimeout;
          // A device whose input is held elsewhere is not put into `done`, so a later list in the
          // same cycle can give it another try.
          if (!receiveBatteryByte(*device, &byte, timeout_ms, m_state, &result)) continue;
          done.push_back(device);
          if (result == platform::RecvResult::kByte) {
            // Levels end at 100: a byte of 130 is taken as 100, and no event is posted if
            // takeBatteryReading also returns 100.
            const uint8_t level = std::min<uint8_t>(byte, 100);
            const uint8_t before = device->takeBatteryReading(level);
            if (level != before) events::post(events::kBattery, device->name(), level);
          } else if (result == platform::RecvResult::kError) {
            logWide(LogLevel::kWarning, u"Bluetooth : recv failed with error %d from %s.\n",
                    DeviceSocket::lastError(), device->name());
          }
          // A closed link or a time-out leaves the former level.
          if (!level_taken) {
            // Only the first device received from in a cycle sets the manager's level, even if its
            // receive brought no byte.
            m_battery_level = device->battery();
            level_taken = true;
          }
        }
      }
    } catch (const std::exception&) {
      logNarrow(LogLevel::kWarning, "Bluetooth : battery cycle stopped by an internal error\n");
    }
    platform::sleepSeconds(m_state.batteryPeriodS());
  }
}

}  // namespace kvr

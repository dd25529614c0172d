// The manager thread, the keep-alive thread and the battery thread.
#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <vector>

#include "base/events.h"
#include "bluetooth/bluetooth_manager.h"
#include "bluetooth/stop_timers.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/thread.h"

namespace kvr {

namespace {

bool served(const std::vector<KestrabarVRDevice*>& done, const KestrabarVRDevice* device) {
  return std::find(done.begin(), done.end(), device) != done.end();
}

// Uncounts a worker of its manager as the last step of its body.
class WorkerEnd {
 public:
  explicit WorkerEnd(std::atomic<int>& alive) : m_alive(alive) {}
  WorkerEnd(const WorkerEnd&) = delete;
  WorkerEnd& operator=(const WorkerEnd&) = delete;
  ~WorkerEnd() { m_alive.fetch_sub(1); }

 private:
  std::atomic<int>& m_alive;
};

bool startWorker(void (BluetoothManager::*body)(), BluetoothManager* manager,
                 std::atomic<int>& alive) {
  alive.fetch_add(1);
  if (platform::startDetachedThread([body, manager] { (manager->*body)(); })) return true;
  alive.fetch_sub(1);
  logNarrow(LogLevel::kWarning, "Bluetooth : could not start a worker thread\n");
  return false;
}

// The battery receive waits in slices of this many real milliseconds, so a
// reply reader that claims the socket's input meanwhile waits one at most.
constexpr int kBatterySliceMs = 50;

// Receives the battery byte within `timeout_ms`; false, without receiving,
// when the reply reader holds the device's input.
bool receiveBatteryByte(KestrabarVRDevice& device, uint8_t* byte, int timeout_ms,
                        const std::atomic<bool>& running, platform::RecvResult* result) {
  const BatteryClaim claim(device.input());
  if (!claim.held()) return false;
  for (int waited = 0;;) {
    const int slice = std::min(kBatterySliceMs, timeout_ms - waited);
    *result = device.socket().recvByte(byte, slice);
    waited += slice;
    if (*result != platform::RecvResult::kTimeout || waited >= timeout_ms ||
        device.input().replyClaimed() || !running) {
      return true;
    }
  }
}

}  // namespace

void BluetoothManager::ensureWorkers() {
  if (!m_ping_started) {
    m_ping_started = startWorker(&BluetoothManager::pingLoop, this, m_workers_alive);
  }
  if (!m_battery_started) {
    m_battery_started = startWorker(&BluetoothManager::batteryLoop, this, m_workers_alive);
  }
  ensureRumbleStopTimer();
}

void BluetoothManager::mainLoop() {
  const WorkerEnd end(m_workers_alive);
  try {
    int major = 0;
    int minor = 0;
    // A start-up that fails is tried again every search period: one refusal
    // must not leave this manager without devices for good.
    for (;;) {
      const int error = platform::sockStartup(&major, &minor);
      if (error == 0) break;
      logWide(LogLevel::kError, u"Bluetooth : Dependencies init failed with error: %d\n", error);
      platform::sleepSeconds(std::max(m_search_period_s, 1));
      if (!m_running) return;
    }
    if (major != 2 || minor != 2) {
      logWide(LogLevel::kError, u"Bluetooth : Could not find dependencies.\n");
      platform::sockCleanup();
      return;
    }
    m_sockets_started = true;
    // A teardown that ran before the flag was set could not release the
    // library; whichever side takes the flag back releases it.
    if (!m_running) {
      if (m_sockets_started.exchange(false)) platform::sockCleanup();
      return;
    }
    logWide(LogLevel::kInfo, u"Bluetooth : Dependencies loaded.\n");
  } catch (...) {
    logNarrow(LogLevel::kError, "Bluetooth : manager thread stopped by an internal error\n");
    return;
  }
  while (m_running) {
    try {
      ensureWorkers();
      if (!m_paused) {
        m_discovery.openRadiosForDiscovery();
        searchDevices(1, true);
      }
    } catch (...) {
      logNarrow(LogLevel::kWarning, "Bluetooth : manager cycle stopped by an internal error\n");
    }
    platform::sleepSeconds(m_search_period_s);
  }
}

void BluetoothManager::pingLoop() {
  const WorkerEnd end(m_workers_alive);
  std::vector<KestrabarVRDevice*> done;
  while (m_running) {
    try {
      done.clear();
      const auto lists = snapshotAll();
      for (size_t i = 0; i < lists.size(); ++i) {
        for (KestrabarVRDevice* device : lists[i]) {
          if (!device->linked()) continue;
          // The rest of this list was served through an earlier one.
          if (served(done, device)) break;
          if (device->sendOrUnlink(&m_ping_byte, 1) < 0) {
            logWide(LogLevel::kWarning, u"Bluetooth : send error to %s.\n", device->name());
            reportLinkChange(device);
          } else {
            logWide(LogLevel::kTrace,
                    u"Bluetooth : Successful ping sent to %s in channel number %d\n",
                    device->name(), static_cast<int>(i + 1));
          }
          done.push_back(device);
        }
      }
    } catch (const std::exception&) {
      logNarrow(LogLevel::kWarning, "Bluetooth : keep-alive cycle stopped by an internal error\n");
    }
    platform::sleepSeconds(m_ping_period_s);
  }
}

void BluetoothManager::batteryLoop() {
  const WorkerEnd end(m_workers_alive);
  // A device that never sends its byte holds the walk for one period at most.
  const int64_t wait_ms = std::min<int64_t>(
      platform::clockToRealMs(static_cast<int64_t>(m_battery_period_s) * 1000), INT_MAX);
  const int timeout_ms = m_battery_period_s > 0 ? static_cast<int>(wait_ms) : 0;

  std::vector<KestrabarVRDevice*> done;
  while (m_running) {
    try {
      done.clear();
      bool level_taken = false;
      const auto lists = snapshotAll();
      for (const auto& list : lists) {
        for (KestrabarVRDevice* device : list) {
          if (!device->linked()) continue;
          if (served(done, device)) break;
          uint8_t byte = 0;
          platform::RecvResult result = platform::RecvResult::kTimeout;
          if (!receiveBatteryByte(*device, &byte, timeout_ms, m_running, &result)) continue;
          done.push_back(device);
          if (result == platform::RecvResult::kByte) {
            const uint8_t level = std::min<uint8_t>(byte, 100);
            const uint8_t before = device->takeBatteryReading(level);
            if (level != before) events::post(events::kBattery, device->name(), level);
          } else if (result == platform::RecvResult::kError) {
            logWide(LogLevel::kWarning, u"Bluetooth : recv failed with error %d from %s.\n",
                    DeviceSocket::lastError(), device->name());
          }
          // A closed link or a time-out leaves the former level.
          if (!level_taken) {
            m_battery_level = device->battery();
            level_taken = true;
          }
        }
      }
    } catch (const std::exception&) {
      logNarrow(LogLevel::kWarning, "Bluetooth : battery cycle stopped by an internal error\n");
    }
    platform::sleepSeconds(m_battery_period_s);
  }
}

}  // namespace kvr

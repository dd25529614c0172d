// The keep-alive and battery threads of one manager: the keep-alive byte to
// every linked device each second, and the battery walk, which reads one
// level byte from each linked device each period. Each walks a copy of the
// registry's lists; no lock is held across a send or a receive.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/device_registry.h"
#include "bluetooth/manager_state.h"

namespace kvr {

class Workers {
 public:
  Workers(const DeviceRegistry& registry, ManagerState& state)
      : m_registry(registry), m_state(state) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The manager thread, each cycle: starts the keep-alive and battery
  // threads, and the rumble stop timer, that are not running yet (a failed
  // start is tried again next cycle). Only the manager thread and its
  // passes call it.
  void ensureStarted();
  // The battery level of the device the battery walk read last.
  uint8_t batteryLevel() const { return m_battery_level.load(); }

 private:
  void pingLoop();
  void batteryLoop();
  // Starts `body` on a detached thread counted in the manager's state.
  bool startThread(void (Workers::*body)());

  const DeviceRegistry& m_registry;
  ManagerState& m_state;
  // Whether the threads run; the manager thread's.
  bool m_ping_started = false;
  bool m_battery_started = false;
  std::atomic<uint8_t> m_battery_level{0};
};

}  // namespace kvr

// The tests' way into a manager's state and parts, which the library itself
// reaches only through the manager's operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/bluetooth_manager.h"

namespace kvr::test {

struct BluetoothManagerPeer {
  static std::atomic<int64_t>& lastCommandTime(BluetoothManager& m) {
    return m.m_state.m_last_command_time;
  }
  static std::atomic<bool>& running(BluetoothManager& m) { return m.m_state.m_running; }
  static const ManagerState& state(const BluetoothManager& m) { return m.m_state; }
  static Connection& connection(BluetoothManager& m) { return m.m_connection; }
  static platform::BtRadio* radio(const BluetoothManager& m) { return m.m_discovery.m_radio; }
  static PassGate& passGate(BluetoothManager& m) { return m.m_discovery.m_pass_gate; }
  // One discovery pass, as the manager thread runs it.
  static bool searchPass(BluetoothManager& m, int return_remembered) {
    return m.m_discovery.searchPass(return_remembered);
  }
  // Leaves the pass gate a test entered through passGate().
  static void leavePass(BluetoothManager& m) { m.m_discovery.leavePass(); }
  static std::atomic<int>& oneOffPasses(BluetoothManager& m) {
    return m.m_discovery.m_one_off_passes;
  }
  static std::atomic<bool>& socketsStarted(BluetoothManager& m) { return m.m_sockets_started; }
  // The manager's own threads alive: 0 once stopWorkers() has ended them all.
  static int workersAlive(const BluetoothManager& m) { return m.m_state.m_threads_alive.load(); }
};

}  // namespace kvr::test

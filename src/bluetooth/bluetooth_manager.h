// The owner of everything the library knows about devices, made of parts
// that each say what they own and which lock guards it: the registry
// (device_registry.h), device I/O (device_io.h), the connection
// (connection.h), the keep-alive and battery workers (workers.h) and
// discovery (discovery.h), over the state they share (manager_state.h).
// The manager starts its thread, hands the other layers the parts they use
// and tears them down. One manager is current at a time
// (session/session.h); a torn down manager is abandoned, never freed, so
// threads and host pointers that still refer to it stay valid.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "bluetooth/channel_types.h"
#include "bluetooth/connection.h"
#include "bluetooth/device_io.h"
#include "bluetooth/device_registry.h"
#include "bluetooth/discovery.h"
#include "bluetooth/manager_state.h"
#include "bluetooth/workers.h"

namespace kvr {

namespace test {
struct BluetoothManagerPeer;
}

class BluetoothManager {
 public:
  // Starts the manager thread; throws when it cannot (the caller tries
  // again later).
  BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups);
  BluetoothManager(const BluetoothManager&) = delete;
  BluetoothManager& operator=(const BluetoothManager&) = delete;

  // Fails as the system would when the simulator injects a fault.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  // Teardown: stops the workers, disconnects and closes every device.
  void disconnectAll();
  // Ends the manager's loops at their next look at the flag.
  void stopWorkers() { m_state.stop(); }
  // SetActive(false): the manager thread runs no discovery pass of its own.
  bool paused() const { return m_state.paused(); }
  void setPaused(bool paused) { m_state.setPaused(paused); }

  // The parts the other layers use.
  DeviceRegistry& registry() { return m_registry; }
  const DeviceRegistry& registry() const { return m_registry; }
  DeviceIo& io() { return m_io; }
  Discovery& discovery() { return m_discovery; }
  const Discovery& discovery() const { return m_discovery; }
  const Workers& workers() const { return m_workers; }

 private:
  // Tests reach the state and the connection through
  // tests/peers/bluetooth_manager_peer.h.
  friend struct test::BluetoothManagerPeer;

  // The manager thread: the socket library's start-up, then each search
  // period the workers' start and one discovery pass.
  void mainLoop();

  // The parts, in the order they are made: each gets the ones it uses.
  ManagerState m_state;
  DeviceRegistry m_registry;
  DeviceIo m_io{m_registry, m_state};
  Connection m_connection{m_registry, m_io, m_state};
  Workers m_workers{m_registry, m_state};
  Discovery m_discovery{m_state, m_registry, m_connection, m_workers};

  // Whether the manager thread's socket start-up left the library acquired,
  // so teardown releases it once.
  std::atomic<bool> m_sockets_started{false};
  std::thread m_thread;
};

}  // namespace kvr

// Discovery: the radio enumeration, the passes over every radio (one at a
// time, through the pass gate), the one-off passes a host asks for, and the
// error of the last radio search. One per manager; each device a pass finds
// is registered in the manager's registry and linked by its connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "bluetooth/connection.h"
#include "bluetooth/device_registry.h"
#include "bluetooth/manager_state.h"
#include "bluetooth/workers.h"
#include "platform/bluetooth.h"

namespace kvr {

namespace test {
struct BluetoothManagerPeer;
}

// Lets one discovery pass run at a time. Waiting threads block on a
// condition variable; no mutex is held while the pass does its I/O.
class PassGate {
 public:
  void enter();
  // Frees the gate. False, and the gate still held, when a clean-up was
  // handed to this holder (cleanUpWhenFree): the holder runs it and calls
  // leave() again.
  [[nodiscard]] bool leave();
  // For teardown: true when the gate was free and is now held by the caller,
  // which cleans up and leaves; false when a holder has it: that holder
  // cleans up before it lets go.
  [[nodiscard]] bool cleanUpWhenFree();
  // Threads waiting in enter() now; for tests that need a pass to wait.
  int waiting();

 private:
  std::mutex m_lock;
  std::condition_variable m_free;
  int m_waiting = 0;
  bool m_busy = false;
  bool m_clean_up_owed = false;
};

class Discovery {
 public:
  Discovery(const ManagerState& state, DeviceRegistry& registry, Connection& connection,
            Workers& workers)
      : m_state(state), m_registry(registry), m_connection(connection), m_workers(workers) {}
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // The manager thread's loop (`repeat`: every search period until the
  // manager is torn down) or one pass.
  void searchDevices(int returnRemembered, bool repeat);
  // ResearchOnce: one pass on a thread of its own, unless one such pass
  // already waits to run (it covers this call too).
  void researchOnce();
  // openRadioEnumeration() under the pass gate, for the manager thread;
  // nothing once the manager is torn down.
  void openRadiosForDiscovery();
  // Teardown: the radio handles are closed now, or by the pass that holds
  // them when it ends.
  void closeRadiosWhenFree();
  // The error of the last radio search, 0 when it found a radio.
  uint32_t radioError() const { return m_radio_error.load(); }

 private:
  // Tests run passes and hold the gate through
  // tests/peers/bluetooth_manager_peer.h.
  friend struct test::BluetoothManagerPeer;
  // Hold the pass gate, and end a pass, for one scope (discovery.cpp).
  class PassScope;
  class PassEnd;

  // One discovery pass over every radio, under the pass gate. False, and no
  // pass, when a command went out within the quiet time or the manager was
  // torn down (both looked at once the gate is held).
  bool searchPass(int returnRemembered);
  // Opens the radio enumeration afresh (m_radio_find, m_radio), closing any
  // that is open; only inside a pass or under the pass gate.
  void openRadioEnumeration();
  // Closes the radio handle and the radio enumeration; only inside a pass
  // or under the pass gate.
  void closeRadios();
  void enterPass() { m_pass_gate.enter(); }
  // Leaves the pass gate, closing the radios first when teardown asked for
  // it meanwhile.
  void leavePass();

  const ManagerState& m_state;
  DeviceRegistry& m_registry;
  Connection& m_connection;
  Workers& m_workers;
  platform::BtRadio* m_radio = nullptr;           // used only inside a pass
  platform::BtRadioFind* m_radio_find = nullptr;  // used only inside a pass
  PassGate m_pass_gate;
  // One-off discovery threads alive: at most one running and one waiting.
  std::atomic<int> m_one_off_passes{0};
  std::atomic<uint32_t> m_radio_error{0};
};

}  // namespace kvr

// What every part of one manager reads and no part owns: whether the manager
// runs, whether the host paused its discovery, its periods, when the last
// command went out, and how many of its threads are alive. Atomics and
// fixed values only, so no part takes a lock for them.
#pragma once

#include <atomic>
#include <cstdint>

namespace kvr {

namespace test {
struct BluetoothManagerPeer;
}

class ManagerState {
 public:
  // Teardown clears it; every loop of the manager ends at its next look.
  bool running() const { return m_running.load(); }
  void stop() { m_running = false; }
  // SetActive(false): the manager thread runs no discovery pass of its own.
  bool paused() const { return m_paused.load(); }
  void setPaused(bool paused) { m_paused = paused; }
  // When the last command packet went out (the scaled clock's ns), and how
  // long discovery keeps away after one.
  int64_t lastCommandTime() const { return m_last_command_time.load(); }
  void noteCommandAt(int64_t now_ns) { m_last_command_time = now_ns; }
  int32_t quietTimeMs() const { return m_quiet_time_ms; }
  // The periods of the manager thread, the keep-alive and the battery walk.
  int32_t searchPeriodS() const { return m_search_period_s; }
  int32_t pingPeriodS() const { return m_ping_period_s; }
  int32_t batteryPeriodS() const { return m_battery_period_s; }
  // The manager's threads (manager, keep-alive, battery) alive: counted
  // before each start, uncounted as the body's last step (ThreadEnd).
  void threadStarting() { m_threads_alive.fetch_add(1); }
  void threadEnded() { m_threads_alive.fetch_sub(1); }

 private:
  friend struct test::BluetoothManagerPeer;

  std::atomic<bool> m_running{true};
  std::atomic<bool> m_paused{false};
  std::atomic<int64_t> m_last_command_time{0};
  std::atomic<int> m_threads_alive{0};
  const int32_t m_quiet_time_ms = 1000;
  const int32_t m_search_period_s = 5;
  const int32_t m_ping_period_s = 1;
  const int32_t m_battery_period_s = 5;
};

// Uncounts a thread of its manager as the last step of its body.
class ThreadEnd {
 public:
  explicit ThreadEnd(ManagerState& state) : m_state(state) {}
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() { m_state.threadEnded(); }

 private:
  ManagerState& m_state;
};

}  // namespace kvr

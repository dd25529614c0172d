// What the simulated devices received: every send call of the library on a
// simulated device, taken as it happens and decoded for people.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library.h"

namespace kestrabar {

struct DeviceWrite {
  std::chrono::steady_clock::time_point when;
  std::vector<unsigned char> bytes;
};

class SimMonitor {
 public:
  // Starts taking the writes of devices 0 .. count-1; `scale` turns real
  // time into the library's simulated time.
  void start(const SimExports& sim, int count, double scale);
  // What a device received since the last take (or clear).
  std::vector<DeviceWrite> take(int device);
  // What a device received since the last take, left for the next take.
  std::vector<DeviceWrite> peek(int device);
  // Everything a device received since the start.
  std::vector<DeviceWrite> all(int device);
  // Marks everything received so far as taken.
  void clear();

  // Decoded, comma-separated: "rumble 204 for 1.0 s, keep-alive x3, kick 200".
  std::string describe(const std::vector<DeviceWrite>& writes) const;

 private:
  void loop();
  std::vector<DeviceWrite> untaken(int device, bool take);

  SimExports m_sim;
  int m_count = 0;
  double m_scale = 1.0;
  std::mutex m_mutex;
  std::vector<std::vector<DeviceWrite>> m_writes;  // guarded by m_mutex
  std::vector<size_t> m_taken;                     // guarded by m_mutex
};

}  // namespace kestrabar

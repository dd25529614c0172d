// Helpers of the device lifecycle suites: a simulated clock running fast,
// the writes a simulated device received, and the current manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "platform/clock.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr::test {

// Simulated seconds per real second in this test process.
inline double g_time_scale = 1.0;

// Before initialisation: the library's clock runs `factor` times faster.
// Also gives the process a companion pipe name of its own, so a companion
// served for another test never takes these devices over.
inline void setFastClock(double factor = 40.0) {
  g_time_scale = factor;
  KestrabarSimSetTimeScale(factor);
  KestrabarSimSetPipeName(("KestrabarVR_LifecycleTests_" + std::to_string(getpid())).c_str());
}

// Real milliseconds for a span of simulated seconds.
inline int realMs(double sim_seconds) {
  return static_cast<int>(sim_seconds * 1000.0 / g_time_scale);
}

inline void simSleep(double sim_seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(realMs(sim_seconds)));
}

// Seconds of the library's clock.
inline double simNow() { return static_cast<double>(platform::clockNowNs()) / 1e9; }

// Waits up to `sim_seconds` simulated seconds for `condition`.
template <typename Condition>
bool waitSim(Condition condition, double sim_seconds) {
  return waitFor(condition, realMs(sim_seconds));
}

inline BluetoothManager* manager() { return session::manager(); }

// One send call of the library as a device saw it, with the library time at
// which the test took it.
struct Write {
  std::vector<uint8_t> bytes;
  double at = 0;
};

// Takes every write queued for device `id`, waiting at most `timeout_ms`
// real milliseconds for the first one.
inline std::vector<Write> takeWrites(int id, int timeout_ms = 0) {
  std::vector<Write> writes;
  uint8_t buffer[64];
  for (int n; (n = KestrabarSimTakeWrite(id, buffer, sizeof buffer,
                                         writes.empty() ? timeout_ms : 0)) >= 0;) {
    writes.push_back({std::vector<uint8_t>(buffer, buffer + n), simNow()});
  }
  return writes;
}

// The next command packet of device `id`, passing over keep-alive bytes;
// empty after `sim_seconds` without one.
inline Write nextPacket(int id, double sim_seconds) {
  const double deadline = simNow() + sim_seconds;
  uint8_t buffer[64];
  while (simNow() < deadline) {
    const int n = KestrabarSimTakeWrite(id, buffer, sizeof buffer, 5);
    if (n == 1 && buffer[0] == protocol::kPingByte) continue;
    if (n > 0) return {std::vector<uint8_t>(buffer, buffer + n), simNow()};
  }
  return {};
}

inline int countPings(const std::vector<Write>& writes) {
  int pings = 0;
  for (const Write& w : writes)
    pings += (w.bytes == std::vector<uint8_t>{protocol::kPingByte}) ? 1 : 0;
  return pings;
}

// The record registered under `name`, or null.
inline KestrabarVRDevice* recordNamed(BluetoothManager* m, const std::u16string& name) {
  for (KestrabarVRDevice* d : m->registry().snapshot(kChannelGlobal)) {
    if (name == d->name()) return d;
  }
  return nullptr;
}

// Names of the records in a list, in order, as UTF-8.
inline std::vector<std::string> namesIn(BluetoothManager* m, int32_t channel) {
  std::vector<std::string> names;
  for (KestrabarVRDevice* d : m->registry().snapshot(channel)) {
    std::string name;
    for (const char16_t* p = d->name(); *p != 0; ++p) name += static_cast<char>(*p);
    names.push_back(name);
  }
  return names;
}

inline const std::string kPassLine = "\n\nBluetooth : Searching in radio number 0\n";

// Waits until `device` is linked and greeted.
inline bool waitLinked(const LogCapture& log, const std::string& name, double sim_seconds = 12,
                       int times = 1) {
  const std::string line = "Bluetooth : " + name + " successfully initialized.\n";
  return waitSim([&] { return log.count(line) >= times; }, sim_seconds);
}

}  // namespace kvr::test

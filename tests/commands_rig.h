// A library initialised over the simulator whose manager runs no worker
// threads, with simulated devices linked into chosen channel lists. Used by
// the command, firmware and trigger suites to control exactly which device
// sits where, with no keep-alive or battery traffic on the links.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "base/text.h"
#include "bluetooth/bluetooth_manager.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr::test {

using Bytes = std::vector<uint8_t>;

struct SimDevice {
  int id = -1;
  KestrabarVRDevice* record = nullptr;
};

class CommandRig {
 public:
  // `scale` runs the library's clock that many times faster than real time.
  explicit CommandRig(double scale) {
    KestrabarSimSetTimeScale(scale);
    // A pipe name of this process's own, so a companion served by another
    // test never takes the devices over.
    const std::string pipe = "KestrabarVR_CommandTests_" + std::to_string(getpid());
    KestrabarSimSetPipeName(pipe.c_str());
    InitRifle();
    m_manager = session::manager();
    if (m_manager == nullptr) {
      ADD_FAILURE() << "no manager after initialisation";
      return;
    }
    // Stop discovery and the device threads: they end at their next look at
    // the flag (a cycle that had already begun has found no device), and
    // the test's devices come only once every one has ended. A pass that a
    // test starts itself finds the quiet time after construction passed.
    SetActive(false);
    m_manager->stopWorkers();
    waitFor([this] { return BluetoothManagerPeer::workersAlive(*m_manager) == 0; });
    waitFor([this] { return quietTimePassed(*m_manager); });
  }

  BluetoothManager& manager() { return *m_manager; }

  // A new simulated device, linked as connection would leave it, appended to
  // the lists of `channels` (the global channel is not added unless named).
  SimDevice link(const std::string& name, const std::vector<int32_t>& channels) {
    SimDevice device = unlinked(name, channels);
    const platform::SocketHandle socket = platform::sockOpenRfcomm();
    EXPECT_NE(socket, platform::kInvalidSocket);
    EXPECT_EQ(platform::sockConnect(socket, sim::kFirstAddress + device.id), 0);
    device.record->socket().replace(socket);
    device.record->setLinked(true);
    return device;
  }

  // A registered device with no link.
  SimDevice unlinked(const std::string& name, const std::vector<int32_t>& channels) {
    SimDevice device;
    device.id = KestrabarSimAddDevice(name.c_str(), 0);
    EXPECT_GE(device.id, 0);
    device.record = new KestrabarVRDevice(fromUtf8(name.c_str()).c_str());
    for (int32_t channel : channels)
      test::DeviceRegistryPeer::placeInChannel(m_manager->registry(), channel, device.record);
    return device;
  }

 private:
  BluetoothManager* m_manager = nullptr;
};

// The library's next send call on a device, waiting up to `timeout_ms`;
// empty with `got` false on time-out.
inline Bytes takeWrite(const SimDevice& device, int timeout_ms, bool* got = nullptr) {
  unsigned char buffer[512];
  const int n = KestrabarSimTakeWrite(device.id, buffer, sizeof buffer, timeout_ms);
  if (got != nullptr) *got = n >= 0;
  return n >= 0 ? Bytes(buffer, buffer + n) : Bytes();
}

// Every send call on a device until none comes for `quiet_ms`.
inline std::vector<Bytes> takeAll(const SimDevice& device, int quiet_ms = 50) {
  std::vector<Bytes> writes;
  for (bool got = true;;) {
    Bytes write = takeWrite(device, quiet_ms, &got);
    if (!got) return writes;
    writes.push_back(std::move(write));
  }
}

// Whether a device receives exactly `expected`: each write may take up to
// a second (stop timers run on threads of their own), and nothing more comes
// within `quiet_ms`.
inline ::testing::AssertionResult receivesExactly(const SimDevice& device,
                                                  const std::vector<Bytes>& expected,
                                                  int quiet_ms = 20) {
  std::vector<Bytes> got;
  for (size_t i = 0; i < expected.size(); ++i) {
    bool came = false;
    Bytes write = takeWrite(device, 1000, &came);
    if (!came) break;
    got.push_back(std::move(write));
  }
  for (Bytes& extra : takeAll(device, quiet_ms)) got.push_back(std::move(extra));
  if (got == expected) return ::testing::AssertionSuccess();
  auto show = [](const std::vector<Bytes>& writes) {
    std::string text;
    for (const Bytes& w : writes) {
      text += "[";
      for (uint8_t b : w) text += " " + std::to_string(b);
      text += " ]";
    }
    return text;
  };
  return ::testing::AssertionFailure() << "got" << show(got) << ", expected" << show(expected);
}

inline Bytes packet(uint8_t kind, uint8_t power) { return commandBytes(kind, power); }

// A log without the companion link's lines: its watcher retries the pipe on
// its own thread whatever the test does.
inline std::string withoutPipeLines(const std::string& log) {
  std::string kept;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    if (log.compare(start, 11, "Pipe dll : ") != 0) kept.append(log, start, end - start);
    start = end;
  }
  return kept;
}

inline int64_t realMsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace kvr::test

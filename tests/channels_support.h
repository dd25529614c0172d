// Shared fixture of the channel configuration suites: a current manager
// with device records placed by hand, and readers of its lists and of its
// forced-device table.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KestrabarVR_API.h"
#include "base/text.h"
#include "bluetooth/bluetooth_manager.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr::test {

class ChannelsTest : public ::testing::Test {
 protected:
  // The current manager, as initialisation leaves it; never freed, like the
  // library's own managers. Discovery is paused, and the manager thread's
  // start-up lines are let pass before the test begins, so that the test's
  // log holds only the lines of the calls it makes.
  void SetUp() override {
    {
      LogCapture start_up;
      m = new BluetoothManager(kRifleOrder, ChannelGroups(1));
      m->setPaused(true);
      kept().push_back(m);
      waitFor([&] { return start_up.contains("Bluetooth : Dependencies loaded.\n"); });
      // Its first cycle has started the keep-alive and battery threads.
      waitFor([&] { return BluetoothManagerPeer::workersAlive(*m) == 3; });
    }
    session::setManager(m);
    session::claimInitialization();
  }

  // A registered record: in the global channel and in the lists `ids`.
  KestrabarVRDevice* device(const char16_t* name, std::initializer_list<int32_t> ids = {},
                            uint8_t battery = 0) {
    auto* record = new KestrabarVRDevice(name);
    record->setBattery(battery);
    test::DeviceRegistryPeer::placeInChannel(m->registry(), kChannelGlobal, record);
    for (int32_t id : ids) test::DeviceRegistryPeer::placeInChannel(m->registry(), id, record);
    return record;
  }

  // The names of a channel's list, front to back, as 8-bit text.
  std::vector<std::string> names(int32_t id) {
    std::vector<std::string> out;
    for (KestrabarVRDevice* d : m->registry().snapshot(id)) {
      out.push_back(narrowLow8(d->name()));
    }
    return out;
  }

  std::vector<KestrabarVRDevice*> list(int32_t id) { return m->registry().snapshot(id); }

  std::vector<std::pair<std::u16string, int32_t>> forced() {
    std::vector<std::pair<std::u16string, int32_t>> out;
    for (const ForcedDevice& f : test::DeviceRegistryPeer::forcedDevices(m->registry()))
      out.emplace_back(f.deviceName, f.channelId);
    return out;
  }

  BluetoothManager* m = nullptr;

 private:
  // Every manager a test made, so that they stay referenced.
  static std::vector<BluetoothManager*>& kept() {
    static auto* const managers = new std::vector<BluetoothManager*>();
    return *managers;
  }
};

// Takes a text block returned by the library and frees it.
inline std::string take(char* block) {
  if (block == nullptr) return "<null>";
  std::string text(block);
  std::free(block);
  return text;
}

}  // namespace kvr::test

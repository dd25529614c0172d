// Host threads calling ResearchOnce, SetActive and GetBatteryLevel while
// simulated devices come and go. Meant to be run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lifecycle_support.h"

namespace kvr {
namespace {

using test::LogCapture;
using test::waitSim;

TEST(LifecycleStress, HostThreadsWhileDevicesComeAndGo) {
  test::setFastClock();
  LogCapture log;
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(KestrabarSimAddDevice(("KestrabarVR 00" + std::to_string(10 + i)).c_str(), 0));
    KestrabarSimSetBattery(ids.back(), 20 * i);
  }
  InitRifle();

  std::atomic<bool> stop{false};
  std::atomic<int> bad_levels{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 8; ++t) {
    hosts.emplace_back([&, t] {
      for (int round = 0; !stop; ++round) {
        if (GetBatteryLevel() > 100) ++bad_levels;
        if (round % 8 == t % 8) ResearchOnce();
        if (round % 16 == 0) SetActive(t % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    });
  }

  // Devices come and go: switched off and on, and new ones paired.
  for (int step = 0; step < 24; ++step) {
    const int id = ids[static_cast<size_t>(step) % ids.size()];
    KestrabarSimSetReachable(id, step % 3 != 0);
    if (step % 6 == 5) {
      ids.push_back(
          KestrabarSimAddDevice(("KestrabarVR 00" + std::to_string(20 + step)).c_str(), 0));
      KestrabarSimSetBattery(ids.back(), 99);
    }
    test::simSleep(1.5);
  }
  stop = true;
  for (auto& host : hosts) host.join();
  EXPECT_EQ(bad_levels.load(), 0);

  // Everything switched on and discovery on: every device ends up linked,
  // each under one record.
  for (int id : ids) KestrabarSimSetReachable(id, true);
  SetActive(true);
  BluetoothManager* m = test::manager();
  ASSERT_TRUE(waitSim(
      [&] {
        const auto all = m->registry().snapshot(kChannelGlobal);
        if (all.size() != ids.size()) return false;
        for (KestrabarVRDevice* d : all) {
          if (!d->linked()) return false;
        }
        return true;
      },
      80));
  for (int id : ids) EXPECT_GE(KestrabarSimLinkCount(id), 1) << id;
  EXPECT_LE(GetBatteryLevel(), 100);
  EXPECT_FALSE(log.contains("internal error"));
}

}  // namespace
}  // namespace kvr

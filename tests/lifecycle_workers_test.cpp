// The keep-alive and battery threads on the simulated radio: rhythm, walk
// order, the stop-at-a-served-record rule, battery levels, silent devices.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lifecycle_support.h"
#include "peers/bluetooth_manager_peer.h"

namespace kvr {
namespace {

using test::LogCapture;
using test::manager;
using test::waitSim;

TEST(LifecycleWorkers, KeepAliveOncePerSecondToEachLinkedDevice) {
  test::setFastClock();
  LogCapture log;
  const int a = KestrabarSimAddDevice("KestrabarVR 000A", 0);
  const int b = KestrabarSimAddDevice("KestrabarVR 000B", 0);
  const int off = KestrabarSimAddDevice("KestrabarVR 000C", 0);
  KestrabarSimSetReachable(off, false);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000B"));
  test::takeWrites(a);
  test::takeWrites(b);

  const double start = test::simNow();
  test::simSleep(10);
  const auto writes_a = test::takeWrites(a);
  const auto writes_b = test::takeWrites(b);
  const double span = test::simNow() - start;
  for (const auto* writes : {&writes_a, &writes_b}) {
    const int pings = test::countPings(*writes);
    EXPECT_GE(pings, static_cast<int>(span * 0.6));
    EXPECT_LE(pings, static_cast<int>(span * 1.2) + 1);
  }
  EXPECT_TRUE(
      log.contains("Bluetooth : Successful ping sent to KestrabarVR 000A in channel number 1\n"));
  EXPECT_TRUE(
      log.contains("Bluetooth : Successful ping sent to KestrabarVR 000B in channel number 2\n"));
  // Each is served in its channel, so the walk of the global channel stops.
  EXPECT_FALSE(log.contains("ping sent to KestrabarVR 000A in channel number 7\n"));
  EXPECT_FALSE(log.contains("ping sent to KestrabarVR 000B in channel number 7\n"));
  EXPECT_FALSE(log.contains("ping sent to KestrabarVR 000C"));
}

// Global channel [X, A, Y] with A also in rifleButt: A is served in list 1,
// X ahead of it in list 7, and Y behind it not at all, by both threads.
TEST(LifecycleWorkers, WalksStopAtTheFirstServedRecord) {
  test::setFastClock();
  LogCapture log;
  InitRifle();
  BluetoothManager* m = manager();
  m->registry().setAutoFilling(false);
  m->registry().forceDevice(u"KestrabarVR 000A", 2);
  // Paired only now: a first pass that ran before the two lines above would
  // place the devices by the rules they change.
  const int x = KestrabarSimAddDevice("KestrabarVR 000X", 0);
  const int a = KestrabarSimAddDevice("KestrabarVR 000A", 0);
  const int y = KestrabarSimAddDevice("KestrabarVR 000Y", 0);
  KestrabarSimSetBattery(x, 30);
  KestrabarSimSetBattery(a, 60);
  KestrabarSimSetBattery(y, 90);
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000Y"));
  ASSERT_EQ(test::namesIn(m, kChannelGlobal),
            (std::vector<std::string>{"KestrabarVR 000X", "KestrabarVR 000A", "KestrabarVR 000Y"}));

  KestrabarVRDevice* dx = test::recordNamed(m, u"KestrabarVR 000X");
  KestrabarVRDevice* da = test::recordNamed(m, u"KestrabarVR 000A");
  ASSERT_TRUE(waitSim([&] { return dx->battery() == 30 && da->battery() == 60; }, 25));
  test::takeWrites(y);
  test::simSleep(8);
  EXPECT_EQ(test::countPings(test::takeWrites(y)), 0);
  EXPECT_EQ(test::recordNamed(m, u"KestrabarVR 000Y")->battery(), 0);
  EXPECT_GT(test::countPings(test::takeWrites(x)), 3);
  EXPECT_TRUE(
      log.contains("Bluetooth : Successful ping sent to KestrabarVR 000A in channel number 1\n"));
  EXPECT_TRUE(
      log.contains("Bluetooth : Successful ping sent to KestrabarVR 000X in channel number 7\n"));
  EXPECT_FALSE(log.contains("ping sent to KestrabarVR 000A in channel number 7"));
  // The first record read in a cycle is A, in list 1.
  EXPECT_EQ(GetBatteryLevel(), 60);
}

TEST(LifecycleWorkers, BatteryLevelIsTheFirstReadAndCappedAtOneHundred) {
  test::setFastClock();
  LogCapture log;
  const int a = KestrabarSimAddDevice("KestrabarVR 000A", 0);
  const int b = KestrabarSimAddDevice("KestrabarVR 000B", 0);
  KestrabarSimSetBattery(a, 150);
  KestrabarSimSetBattery(b, 42);
  InitRifle();
  EXPECT_EQ(GetBatteryLevel(), 0);
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000B"));
  BluetoothManager* m = manager();
  KestrabarVRDevice* da = test::recordNamed(m, u"KestrabarVR 000A");
  KestrabarVRDevice* db = test::recordNamed(m, u"KestrabarVR 000B");
  ASSERT_TRUE(waitSim([&] { return da->battery() == 100 && db->battery() == 42; }, 25));
  EXPECT_TRUE(waitSim([] { return GetBatteryLevel() == 100; }, 12));

  // A's level changes: the next cycles report it.
  KestrabarSimSetBattery(a, 7);
  EXPECT_TRUE(waitSim([] { return GetBatteryLevel() == 7; }, 40));
  EXPECT_EQ(db->battery(), 42);
  EXPECT_FALSE(log.contains("recv failed"));
}

// A linked device that never sends its byte holds the battery walk for one
// period at most; the device behind it is still read.
TEST(LifecycleWorkers, SilentDeviceDoesNotHoldBackTheNextOne) {
  test::setFastClock();
  LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 000A", 0);  // silent
  const int b = KestrabarSimAddDevice("KestrabarVR 000B", 0);
  KestrabarSimSetBattery(b, 55);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000B"));
  BluetoothManager* m = manager();
  KestrabarVRDevice* da = test::recordNamed(m, u"KestrabarVR 000A");
  KestrabarVRDevice* db = test::recordNamed(m, u"KestrabarVR 000B");
  ASSERT_TRUE(waitSim([&] { return db->battery() == 55; }, 30));
  EXPECT_EQ(da->battery(), 0);
  EXPECT_TRUE(da->linked());
  EXPECT_EQ(GetBatteryLevel(), 0);  // A is the first record read
  EXPECT_FALSE(log.contains("recv failed"));
}

TEST(LifecycleWorkers, FailedKeepAliveUnlinksUntilTheNextPass) {
  test::setFastClock();
  LogCapture log;
  const int a = KestrabarSimAddDevice("KestrabarVR 000A", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000A"));
  KestrabarVRDevice* da = test::recordNamed(manager(), u"KestrabarVR 000A");
  test::nextPacket(a, 5);  // the greeting
  ASSERT_EQ(test::nextPacket(a, 5).bytes, test::commandBytes(protocol::kRumble, 0));
  // The link drops while the radio still reports the device: the keep-alive
  // notices, and the next pass links it anew without a disconnection line.
  da->socket().shutdown();
  ASSERT_TRUE(
      waitSim([&] { return log.contains("Bluetooth : send error to KestrabarVR 000A.\n"); }, 4));
  EXPECT_FALSE(da->linked());
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000A", 12, 2));
  EXPECT_EQ(KestrabarSimLinkCount(a), 2);
  EXPECT_FALSE(log.contains("detected disconnection"));
  EXPECT_EQ(log.count("Bluetooth : send error to KestrabarVR 000A.\n"), 1);
}

TEST(LifecycleWorkers, TeardownEndsEveryThreadsWork) {
  test::setFastClock();
  LogCapture log;
  const int a = KestrabarSimAddDevice("KestrabarVR 000A", 0);
  KestrabarSimSetBattery(a, 50);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 000A"));
  // What the manager's threads log; the pipe watcher goes on meanwhile.
  auto managerLines = [&] {
    std::string kept;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pipe dll : ", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  manager()->disconnectAll();
  // Every thread of the manager has ended its current period.
  ASSERT_TRUE(
      waitSim([] { return test::BluetoothManagerPeer::workersAlive(*manager()) == 0; }, 12));
  const std::string before = managerLines();
  test::takeWrites(a);
  test::simSleep(12);
  EXPECT_TRUE(test::takeWrites(a).empty());
  EXPECT_EQ(managerLines(), before);
}

}  // namespace
}  // namespace kvr

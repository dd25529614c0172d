// Connecting devices on the simulated radio: the greeting, links that go and
// come back, authentication, failed attempts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lifecycle_support.h"
#include "peers/bluetooth_manager_peer.h"

namespace kvr {
namespace {

using test::LogCapture;
using test::manager;
using test::simNow;
using test::waitSim;
using Bytes = std::vector<uint8_t>;

const Bytes kGreeting = test::commandBytes(protocol::kRumble, protocol::kGreetingPower);
const Bytes kRumbleStop = test::commandBytes(protocol::kRumble, 0);

// The greeting rumble, then its stop one simulated second later.
void expectGreeting(int id) {
  const test::Write rumble = test::nextPacket(id, 15);
  EXPECT_EQ(rumble.bytes, kGreeting);
  const test::Write stop = test::nextPacket(id, 8);
  EXPECT_EQ(stop.bytes, kRumbleStop);
  EXPECT_GE(stop.at - rumble.at, 0.7);  // the rumble may be taken late
  EXPECT_LE(stop.at - rumble.at, 4.0);
}

TEST(LifecycleConnection, LinkedDeviceIsGreetedOnceAndLeftAlone) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  expectGreeting(id);
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));
  const std::string first = log.text();
  EXPECT_NE(first.find("Bluetooth : KestrabarVR 0001 not connected.\n"
                       "Bluetooth : KestrabarVR 0001 connected.\n"),
            std::string::npos);

  // Later passes see the live link and do nothing else.
  ASSERT_TRUE(waitSim(
      [&] { return log.count("Bluetooth : KestrabarVR 0001 ever connected.\n") >= 2; }, 15));
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);
  EXPECT_EQ(log.count("Bluetooth : KestrabarVR 0001 successfully initialized.\n"), 1);
  EXPECT_EQ(log.count("Bluetooth : KestrabarVR 0001 not connected.\n"), 1);
  for (const test::Write& w : test::takeWrites(id)) EXPECT_EQ(w.bytes, Bytes{protocol::kPingByte});
}

TEST(LifecycleConnection, DeviceSwitchedOffAndOnIsLinkedAndGreetedAgain) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  KestrabarSimSetBattery(id, 80);
  InitRifle();
  expectGreeting(id);
  KestrabarVRDevice* device = test::recordNamed(manager(), u"KestrabarVR 0001");
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(waitSim([&] { return device->battery() == 80; }, 25));

  KestrabarSimSetReachable(id, false);
  // The keep-alive or the next pass notices the link is gone.
  ASSERT_TRUE(waitSim([&] { return !device->linked(); }, 8));
  ASSERT_TRUE(waitSim(
      [&] {
        return log.contains("Bluetooth : error during socket connection to KestrabarVR 0001.\n");
      },
      12));
  EXPECT_TRUE(log.contains("Bluetooth : Error during KestrabarVR 0001 connection : "));
  // A failed attempt clears the level (right after its log lines).
  EXPECT_TRUE(waitSim([&] { return device->battery() == 0; }, 2));
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);

  test::takeWrites(id);
  KestrabarSimSetReachable(id, true);
  expectGreeting(id);
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 5, 2));
  EXPECT_EQ(KestrabarSimLinkCount(id), 2);
  EXPECT_TRUE(device->linked());
  EXPECT_EQ(test::recordNamed(manager(), u"KestrabarVR 0001"), device);  // same record
}

// The radio reports a linked device as not connected: the disconnection is
// noticed and a new link made in the same call.
TEST(LifecycleConnection, ReportedDisconnectionOfALinkedDeviceRelinks) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));
  BluetoothManager* m = manager();
  KestrabarVRDevice* device = test::recordNamed(m, u"KestrabarVR 0001");
  ASSERT_NE(device, nullptr);

  // The device as the radio reports it, but not connected.
  platform::BtDeviceInfo info;
  platform::BtSearchParams params;
  platform::BtDeviceSearch* search = platform::btFindFirstDevice(params, &info);
  ASSERT_NE(search, nullptr);
  platform::btFindDeviceClose(search);
  ASSERT_EQ(std::u16string(info.name), u"KestrabarVR 0001");
  info.connected = false;
  // The greeting's stop has gone out, and the battery walk keeps off the
  // device (a receive under way on the old socket would fail and log in the
  // middle of the lines below).
  ASSERT_TRUE(waitSim(
      [&] { return log.count("Bluetooth : sent successful to KestrabarVR 0001.\n") >= 2; }, 8));
  device->input().claimForReply(2000);
  ASSERT_FALSE(device->input().batteryReceiving());
  test::BluetoothManagerPeer::passGate(*m).enter();
  test::BluetoothManagerPeer::connection(*m).connectDevice(info, device,
                                                           test::BluetoothManagerPeer::radio(*m));
  test::BluetoothManagerPeer::leavePass(*m);
  device->input().releaseReply();
  const std::string text = log.text();
  EXPECT_NE(text.find("Bluetooth : KestrabarVR 0001 detected disconnection.\n"
                      "Bluetooth : KestrabarVR 0001 not connected.\n"
                      "Bluetooth : KestrabarVR 0001 connected.\n"),
            std::string::npos);
  EXPECT_EQ(log.count("Bluetooth : KestrabarVR 0001 successfully initialized.\n"), 2);
  EXPECT_EQ(KestrabarSimLinkCount(id), 2);
  EXPECT_TRUE(device->linked());

  // A record already unlinked gets no disconnection line. Unlinked with the
  // gate held, so no pass of the manager thread links it meanwhile.
  test::BluetoothManagerPeer::passGate(*m).enter();
  device->setLinked(false);
  test::BluetoothManagerPeer::connection(*m).connectDevice(info, device,
                                                           test::BluetoothManagerPeer::radio(*m));
  test::BluetoothManagerPeer::leavePass(*m);
  EXPECT_EQ(log.count("detected disconnection"), 1);
  EXPECT_EQ(KestrabarSimLinkCount(id), 3);
}

TEST(LifecycleConnection, UnauthenticatedDeviceIsAskedThenLinked) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  KestrabarSimSetAuthenticated(id, false);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));
  EXPECT_NE(log.text().find("Bluetooth : KestrabarVR 0001 not authentificated.\n"
                            "Bluetooth : KestrabarVR 0001 not connected.\n"),
            std::string::npos);
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);
  // Authenticated from then on: no further request.
  ASSERT_TRUE(
      waitSim([&] { return log.contains("Bluetooth : KestrabarVR 0001 ever connected.\n"); }, 12));
  EXPECT_EQ(log.count("not authentificated"), 1);
}

TEST(LifecycleConnection, UnreachableDeviceIsTriedOnEveryPass) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  KestrabarSimSetReachable(id, false);
  KestrabarSimAddDevice("KestrabarVR 0002", 0);
  InitRifle();
  const std::string failed = "Bluetooth : error during socket connection to KestrabarVR 0001.\n";
  ASSERT_TRUE(waitSim([&] { return log.count(failed) >= 2; }, 20));
  EXPECT_EQ(KestrabarSimLinkCount(id), 0);
  EXPECT_FALSE(log.contains("KestrabarVR 0001 successfully initialized"));
  EXPECT_FALSE(log.contains("KestrabarVR 0001 detected disconnection"));
  // The device behind it is linked all the same.
  EXPECT_TRUE(log.contains("Bluetooth : KestrabarVR 0002 successfully initialized.\n"));
  KestrabarVRDevice* device = test::recordNamed(manager(), u"KestrabarVR 0001");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->linked());
  EXPECT_FALSE(device->socket().valid());
}

// A one-off pass still waiting for the running one when the manager is torn
// down does not search.
TEST(LifecycleConnection, PassWaitingThroughATeardownDoesNotSearch) {
  test::setFastClock();
  LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  BluetoothManager* m = manager();
  SetActive(false);  // only the one-off pass below
  ASSERT_TRUE(waitSim([&] { return test::quietTimePassed(*m); }, 5));
  test::BluetoothManagerPeer::passGate(*m).enter();
  ResearchOnce();
  ASSERT_TRUE(waitSim([&] { return test::BluetoothManagerPeer::passGate(*m).waiting() == 1; }, 5));
  m->disconnectAll();
  test::BluetoothManagerPeer::leavePass(*m);
  // The waiting pass has ended.
  ASSERT_TRUE(waitSim([&] { return test::BluetoothManagerPeer::oneOffPasses(*m) == 0; }, 8));
  EXPECT_FALSE(log.contains("Searching in radio"));
  EXPECT_EQ(KestrabarSimLinkCount(id), 0);
}

}  // namespace
}  // namespace kvr

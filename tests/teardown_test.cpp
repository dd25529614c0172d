// Teardown of a manager: every device stopped, disconnected and closed once,
// and old device pointers still safe to use afterwards.
#include <gtest/gtest.h>

#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"
#include "test_support.h"

namespace kvr {
namespace {

constexpr uint64_t kFirstSimAddress = 0x0000A0B0C000ULL;

// A record linked to simulated device `id`, as connection would leave it.
KestrabarVRDevice* linkedRecord(int id, const char16_t* name) {
  auto* device = new KestrabarVRDevice(name);
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  EXPECT_NE(socket, platform::kInvalidSocket);
  EXPECT_EQ(platform::sockConnect(socket, kFirstSimAddress + id), 0);
  device->socket().replace(socket);
  device->setLinked(true);
  return device;
}

std::vector<std::vector<uint8_t>> takeAll(int id) {
  std::vector<std::vector<uint8_t>> writes;
  unsigned char buffer[256];
  for (int n; (n = KestrabarSimTakeWrite(id, buffer, sizeof buffer, 50)) >= 0;) {
    // Keep-alive bytes of the manager's own thread are not looked at here.
    if (n == 1 && buffer[0] == protocol::kPingByte) continue;
    writes.emplace_back(buffer, buffer + n);
  }
  return writes;
}

TEST(Teardown, DeviceInTwoListsIsStoppedAndClosedOnce) {
  const int a = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  const int b = KestrabarSimAddDevice("KestrabarVR 0002", 0);
  test::LogCapture log;
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  KestrabarVRDevice* in_two = linkedRecord(a, u"KestrabarVR 0001");
  KestrabarVRDevice* unlinked = new KestrabarVRDevice(u"KestrabarVR 0002");
  test::DeviceRegistryPeer::replaceChannel(manager.registry(), kChannelGlobal, {in_two, unlinked});
  test::DeviceRegistryPeer::replaceChannel(manager.registry(), kChannelVest, {in_two});

  manager.disconnectAll();

  EXPECT_FALSE(test::BluetoothManagerPeer::running(manager));
  EXPECT_FALSE(in_two->linked());
  EXPECT_FALSE(in_two->socket().valid());
  EXPECT_FALSE(unlinked->socket().valid());
  // One rumble stop, nothing else, and the device's link is gone.
  const std::vector<std::vector<uint8_t>> stop = {test::commandBytes(protocol::kRumble, 0)};
  EXPECT_EQ(takeAll(a), stop);
  EXPECT_TRUE(takeAll(b).empty());
  const unsigned char ping = protocol::kPingByte;
  EXPECT_EQ(KestrabarSimSend(a, &ping, 1), -1);
  EXPECT_EQ(log.count("Bluetooth : disconnect all KestrabarVR.\n"), 1);

  // A command to an old record after teardown sends nothing and fails nothing.
  manager.io().sendCommand(0, 200, 0.0f, in_two);
  EXPECT_TRUE(takeAll(a).empty());
}

TEST(Teardown, PendingReceiveReturnsWhenTheManagerIsTornDown) {
  const int a = KestrabarSimAddDevice("KestrabarVR 0003", 0);
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  KestrabarVRDevice* device = linkedRecord(a, u"KestrabarVR 0003");
  test::DeviceRegistryPeer::replaceChannel(manager.registry(), kChannelGlobal, {device});
  test::LogCapture log;
  // The battery thread waits for the silent device's byte too.
  ASSERT_TRUE(test::waitFor([&] { return device->input().batteryReceiving(); }));
  std::atomic<int> result{-1};
  std::atomic<int> error{0};
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&] {
    reader_id = test::threadId();
    uint8_t byte = 0;
    result = static_cast<int>(device->socket().recvByte(&byte, -1));
    error = DeviceSocket::lastError();
  });
  test::waitUntilBlocked(reader_id);
  manager.disconnectAll();
  reader.join();
  // An error, as the system reports a receive ended by a shutdown on Windows
  // (WSAESHUTDOWN), not a link closed by the device.
  EXPECT_EQ(result.load(), static_cast<int>(platform::RecvResult::kError));
  EXPECT_EQ(error.load(), 10058);
  EXPECT_TRUE(test::waitFor([&] {
    return log.contains("Bluetooth : recv failed with error 10058 from KestrabarVR 0003.\n");
  }));
}

// A receive that the device's side ends is a closed link, not an error.
TEST(Teardown, LinkClosedByTheDeviceIsNoError) {
  const int a = KestrabarSimAddDevice("KestrabarVR 0004", 0);
  KestrabarVRDevice* device = linkedRecord(a, u"KestrabarVR 0004");
  const pid_t receiver = test::threadId();
  std::thread cut([&] {
    test::waitUntilBlocked(receiver);
    KestrabarSimSetReachable(a, false);
  });
  uint8_t byte = 0;
  EXPECT_EQ(device->socket().recvByte(&byte, 5000), platform::RecvResult::kClosed);
  cut.join();
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

struct RadioCounts {
  int finds;
  int radios;
};
RadioCounts openRadioHandles() {
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  return {s.open_radio_finds, s.open_radios};
}

// A torn-down manager keeps no radio handle and no radio enumeration: every
// give-back to the companion application would leave two behind.
TEST(TeardownRadios, TornDownManagerClosesItsRadioHandles) {
  KestrabarSimSetRadioCount(2);
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  ASSERT_TRUE(test::waitFor([] { return openRadioHandles().finds == 1; }));
  manager.disconnectAll();
  EXPECT_TRUE(test::waitFor([] {
    const RadioCounts open = openRadioHandles();
    return open.finds == 0 && open.radios == 0;
  }));
}

// Teardown while a pass holds the radios: the pass closes them when it ends.
TEST(TeardownRadios, PassUnderWayClosesTheRadiosWhenItEnds) {
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  ASSERT_TRUE(test::waitFor([] { return openRadioHandles().finds == 1; }));
  test::BluetoothManagerPeer::passGate(manager).enter();
  manager.disconnectAll();
  EXPECT_EQ(openRadioHandles().finds, 1);  // not touched under a pass
  test::BluetoothManagerPeer::leavePass(manager);
  EXPECT_EQ(openRadioHandles().finds, 0);
  EXPECT_EQ(openRadioHandles().radios, 0);
  // Later holders open nothing on the torn-down manager.
  manager.discovery().openRadiosForDiscovery();
  EXPECT_EQ(openRadioHandles().finds, 0);
}

// Threads still inside a call on a device socket hold it past the
// teardown's close: the socket library is released after the last of them.
TEST(TeardownSockets, SocketLibraryIsReleasedAfterTheLastSocket) {
  const int a = KestrabarSimAddDevice("KestrabarVR 0005", 0);
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  ASSERT_TRUE(
      test::waitFor([&] { return test::BluetoothManagerPeer::socketsStarted(manager).load(); }));
  KestrabarVRDevice* device = linkedRecord(a, u"KestrabarVR 0005");
  test::DeviceRegistryPeer::replaceChannel(manager.registry(), kChannelGlobal, {device});
  std::vector<std::thread> readers;
  std::vector<std::atomic<pid_t>> reader_ids(8);
  for (std::atomic<pid_t>& id : reader_ids) {
    readers.emplace_back([device, &id] {
      id = test::threadId();
      uint8_t byte = 0;
      device->socket().recvByte(&byte, -1);
    });
  }
  for (const std::atomic<pid_t>& id : reader_ids) test::waitUntilBlocked(id);
  manager.disconnectAll();
  for (std::thread& reader : readers) reader.join();
  sim::State& s = sim::state();
  ASSERT_TRUE(test::waitFor([&] {
    MutexLock lock(s.mutex);
    return s.cleanups == 1;
  }));
  MutexLock lock(s.mutex);
  EXPECT_EQ(s.links_open_at_cleanup, 0u);
}

}  // namespace
}  // namespace kvr

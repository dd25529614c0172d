// Teardown of a manager: every device stopped, disconnected and closed once,
// and old device pointers still safe to use afterwards.
#include <gtest/gtest.h>

#include "KestrabarVR_Sim.h"
#include "bluetooth/BluetoothManager.h"
#include "platform/sockets.h"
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
  device->m_socket.replace(socket);
  device->m_connected = true;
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
  manager.replaceChannel(kChannelGlobal, {in_two, unlinked});
  manager.replaceChannel(kChannelVest, {in_two});

  manager.disconnectAll();

  EXPECT_FALSE(manager.m_running);
  EXPECT_FALSE(in_two->m_connected);
  EXPECT_FALSE(in_two->m_socket.valid());
  EXPECT_FALSE(unlinked->m_socket.valid());
  // One rumble stop, nothing else, and the device's link is gone.
  const std::vector<std::vector<uint8_t>> stop = {test::commandBytes(protocol::kRumble, 0)};
  EXPECT_EQ(takeAll(a), stop);
  EXPECT_TRUE(takeAll(b).empty());
  const unsigned char ping = protocol::kPingByte;
  EXPECT_EQ(KestrabarSimSend(a, &ping, 1), -1);
  EXPECT_EQ(log.count("Bluetooth : disconnect all KestrabarVR.\n"), 1);

  // A command to an old record after teardown sends nothing and fails nothing.
  manager.sendCommand(0, 200, 0.0f, in_two);
  EXPECT_TRUE(takeAll(a).empty());
}

TEST(Teardown, PendingReceiveReturnsWhenTheManagerIsTornDown) {
  const int a = KestrabarSimAddDevice("KestrabarVR 0003", 0);
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  KestrabarVRDevice* device = linkedRecord(a, u"KestrabarVR 0003");
  manager.replaceChannel(kChannelGlobal, {device});
  std::atomic<int> result{-1};
  std::thread reader([&] {
    uint8_t byte = 0;
    result = static_cast<int>(device->m_socket.recvByte(&byte, -1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  manager.disconnectAll();
  reader.join();
  EXPECT_NE(result.load(), static_cast<int>(platform::RecvResult::kByte));
}

}  // namespace
}  // namespace kvr

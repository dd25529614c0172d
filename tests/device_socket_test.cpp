// A device's socket shared by several threads while connection replaces it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "platform/sockets.h"
#include "test_support.h"

namespace kvr {
namespace {

constexpr uint64_t kFirstSimAddress = 0x0000A0B0C000ULL;

platform::SocketHandle linkedSocket(int id) {
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  EXPECT_NE(socket, platform::kInvalidSocket);
  EXPECT_EQ(platform::sockConnect(socket, kFirstSimAddress + id), 0);
  return socket;
}

// A send that fails on a socket that connection has meanwhile replaced
// leaves the new link's flag alone.
TEST(DeviceSocket, FailedSendOnAReplacedSocketKeepsTheNewLink) {
  const int id = KestrabarSimAddDevice("KestrabarVR S", 0);
  BluetoothManager& manager = test::keptManager(kRifleOrder, ChannelGroups(1));
  KestrabarVRDevice device(u"KestrabarVR S");
  const platform::SocketHandle old_socket = linkedSocket(id);
  device.socket().replace(old_socket);
  device.setLinked(true);

  // Fill the old socket's buffer (the simulated device reads it only after a
  // send), so the next send waits until the socket goes.
  const int fd = static_cast<int>(old_socket);
  const std::vector<uint8_t> chunk(4096, 0);
  while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

  std::atomic<int32_t> sent{1};
  std::atomic<pid_t> sender_id{0};
  std::thread sender([&] {
    sender_id = test::threadId();
    const uint8_t byte = 7;
    sent = manager.io().sendRaw(&device, &byte, 1);
  });
  test::waitUntilBlocked(sender_id);
  // Connection replaces the socket; the flag stays set for the new link.
  device.socket().replace(linkedSocket(id));
  sender.join();
  EXPECT_EQ(sent.load(), -1);
  EXPECT_TRUE(device.linked());

  // The failure on the current socket still unlinks.
  device.socket().shutdown();
  const uint8_t byte = 8;
  EXPECT_EQ(manager.io().sendRaw(&device, &byte, 1), -1);
  EXPECT_FALSE(device.linked());
  device.socket().close();
}

}  // namespace
}  // namespace kvr

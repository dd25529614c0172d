// Allocation failures in the middle of a discovery pass and of linking a
// socket: nothing leaks and no state is lost.
#include <gtest/gtest.h>

#include <new>

#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "failing_new.h"
#include "peers/bluetooth_manager_peer.h"
#include "platform/clock.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "protocol/protocol.h"
#include "test_support.h"

namespace kvr {
namespace {

constexpr uint64_t kFirstSimAddress = 0x0000A0B0C000ULL;

using test::allowAllocations;
using test::failNextAllocation;

TEST(AllocationFailure, SocketThatGetsNoHolderIsClosed) {
  const int id = KestrabarSimAddDevice("KestrabarVR A", 0);
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  ASSERT_EQ(platform::sockConnect(socket, kFirstSimAddress + id), 0);
  KestrabarVRDevice device(u"KestrabarVR A");
  failNextAllocation();
  EXPECT_THROW(device.socket().replace(socket), std::bad_alloc);
  allowAllocations();
  EXPECT_FALSE(device.socket().valid());
  // The device sees its link gone.
  const unsigned char ping = protocol::kPingByte;
  EXPECT_EQ(KestrabarSimSend(id, &ping, 1), -1);
  sim::State& s = sim::state();
  MutexLock lock(s.mutex);
  EXPECT_TRUE(s.links.empty());
}

// A device search whose list cannot be allocated frees itself and opens
// no search.
TEST(AllocationFailure, DeviceSearchThatCannotListItsDevicesLeaksNothing) {
  KestrabarSimAddDevice("KestrabarVR C", 0);
  const platform::BtSearchParams params;
  platform::BtDeviceInfo info;
  const long live = test::liveAllocations();
  bool thrown = false;
  failNextAllocation(sizeof(platform::BtDeviceInfo));
  try {
    platform::btFindFirstDevice(params, &info);
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  allowAllocations();
  EXPECT_TRUE(thrown);
  EXPECT_EQ(test::liveAllocations(), live);
  sim::State& s = sim::state();
  {
    MutexLock lock(s.mutex);
    EXPECT_EQ(s.open_device_searches, 0);
  }
  platform::BtDeviceSearch* search = platform::btFindFirstDevice(params, &info);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(std::u16string(info.name), u"KestrabarVR C");
  platform::btFindDeviceClose(search);
}

// A pass that fails while it walks the second radio: its device search is
// closed, and the next pass starts at the first radio and links the device.
TEST(AllocationFailure, DiscoveryPassClosesItsSearchAndStartsAgainAtTheFirstRadio) {
  KestrabarSimSetRadioCount(2);
  const int id = KestrabarSimAddDevice("KestrabarVR B", 1);
  BluetoothManager& m = test::keptManager(kRifleOrder, ChannelGroups(1));
  m.setPaused(true);  // the manager thread runs no pass of its own
  // No quiet time to wait for.
  test::BluetoothManagerPeer::lastCommandTime(m) = platform::clockNowNs() - 10'000'000'000LL;
  m.discovery().openRadiosForDiscovery();  // as the manager thread does before its passes
  sim::State& s = sim::state();

  // The new device's record cannot be allocated.
  failNextAllocation(sizeof(KestrabarVRDevice));
  EXPECT_THROW(test::BluetoothManagerPeer::searchPass(m, 1), std::bad_alloc);
  allowAllocations();
  {
    MutexLock lock(s.mutex);
    EXPECT_EQ(s.open_device_searches, 0);
    EXPECT_EQ(s.open_radio_finds, 1);
    EXPECT_EQ(s.open_radios, 1);
  }
  EXPECT_EQ(test::BluetoothManagerPeer::radio(m), &s.radios[0]);

  test::LogCapture log;
  EXPECT_TRUE(test::BluetoothManagerPeer::searchPass(m, 1));
  EXPECT_TRUE(log.contains("Bluetooth : Searching in radio number 0\n"));
  EXPECT_TRUE(log.contains("Bluetooth : KestrabarVR B connected.\n"));
  EXPECT_EQ(KestrabarSimLinkCount(id), 1);
}

}  // namespace
}  // namespace kvr

// Initialisation, the registry built by it, and the exports' neutral
// results before it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "peers/device_registry_peer.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

// Reads the slots in index order, one per assignable channel, so a test can compare the whole
// result with a channel order at once.
std::vector<int32_t> fillSlots(const BluetoothManager& m) {
  std::vector<int32_t> slots;
  for (size_t i = 0; i < kAssignableChannels; ++i)
    slots.push_back(test::DeviceRegistryPeer::fillSlot(m.registry(), i));
  return slots;
}

TEST(Init, ExportsBeforeInitialisationAreNeutralAndSilent) {
  // The capture opens before the first export is called, so the log check at the end covers all of
  // them. The test needs a session that nothing has initialised yet.
  test::LogCapture log;
  EXPECT_EQ(GetBatteryLevel(), 0);
  Kick(200);
  RumbleChannel(100, 1.0f, 2);
  initTrigger();
  cancelTrigger();
  SetActive(false);
  ResearchOnce();
  TestDevice(nullptr);
  SetChannelAutoFilling(true);
  EXPECT_EQ(TryFirmwareUpdate(nullptr, u"1.0", nullptr), nullptr);
  EXPECT_EQ(session::manager(), nullptr);
  EXPECT_EQ(session::companionLink(), nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST(Init, NullOrderIsRefusedWithALogLine) {
  test::LogCapture log;
  // A refused order leaves the session uninitialised and without a manager, so the log line is the
  // visible trace of the call.
  InitPersonalized(nullptr);
  EXPECT_FALSE(session::initialized());
  EXPECT_EQ(session::manager(), nullptr);
  EXPECT_TRUE(log.contains("initialisation without a channel order"));
}

TEST(Init, NullOrderAfterInitialisationHasNoEffect) {
  InitRifle();
  // Opened after InitRifle, so the check concerns the null call and not the initialisation that
  // went before it.
  test::LogCapture log;
  InitPersonalized(nullptr);
  // The manager's own threads may log meanwhile; this call writes nothing.
  EXPECT_FALSE(log.contains("channel order"));
  EXPECT_EQ(test::DeviceRegistryPeer::channelOrder(session::manager()->registry()), kRifleOrder);
}

// The first initialisation wins: the later calls neither build a second manager nor replace the
// order the registry was given.
TEST(Init, PistolThenRifleKeepsThePistolOrder) {
  test::LogCapture log;
  InitPistol();
  InitRifle();
  InitAsync();
  BluetoothManager* m = session::manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(test::DeviceRegistryPeer::channelOrder(m->registry()), kPistolOrder);
  // Every id in the pistol order names a channel, so the fill slots repeat it one for one. An id
  // that names none would give kNoFillSlot instead.
  EXPECT_EQ(fillSlots(*m), std::vector<int32_t>(kPistolOrder.begin(), kPistolOrder.end()));
  EXPECT_EQ(test::DeviceRegistryPeer::fillSlot(m->registry(), 0), kChannelPistol1);
  EXPECT_EQ(test::DeviceRegistryPeer::fillSlot(m->registry(), 2), kChannelRifleButt);
  EXPECT_EQ(log.count("new BluetoothManager\n"), 1);
}

TEST(Init, ExactlyOnceWhenThreadsRace) {
  test::LogCapture log;
  constexpr int kThreads = 8;
  // Holds the threads in a spin until all eight exist, so their calls overlap instead of running
  // one after another as each thread starts.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The flag is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (i % 2 == 0)
        InitRifle();
      else
        InitPistol();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // Polled because the link may appear after the initialising calls have returned.
  EXPECT_TRUE(test::waitFor([] { return session::companionLink() != nullptr; }));
  // Either order may win the race, so the number of managers built is checked and not which order
  // was kept.
  EXPECT_EQ(log.count("new BluetoothManager\n"), 1);
}

TEST(Init, OrderWithIdsOutsideTheChannelsLeavesSlotsEmpty) {
  // Id 7 is the vest and may repeat, filling five slots. Id 9 is no channel: the stored order
  // keeps it at index 2, but the fill slot there becomes kNoFillSlot.
  const int32_t order[6] = {7, 7, 9, 7, 7, 7};
  InitPersonalized(order);
  BluetoothManager* m = session::manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(test::DeviceRegistryPeer::channelOrder(m->registry())[2], 9);
  EXPECT_EQ(test::DeviceRegistryPeer::fillSlot(m->registry(), 2), DeviceRegistry::kNoFillSlot);
  for (size_t i : {0, 1, 3, 4, 5})
    EXPECT_EQ(test::DeviceRegistryPeer::fillSlot(m->registry(), i), kChannelVest) << i;
}

TEST(Init, ForcedGroupsPinNamesAndSwitchAutoFillOff) {
  test::LogCapture log;
  // A group's index plus 2 is the channel id its names are pinned to: group 1 gives channel 3 and
  // group 6 gives channel 8.
  ChannelGroups groups(7);
  groups[1] = {"KestrabarVR 0002", ""};
  groups[6] = {"KestrabarVR 0007"};
  BluetoothManager& m = test::keptManager(kRifleOrder, groups);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m.registry()));
  const std::vector<ForcedDevice> forced = test::DeviceRegistryPeer::forcedDevices(m.registry());
  // Stops the test on a wrong size, before the entries are indexed below.
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(std::u16string(forced[0].deviceName), u"KestrabarVR 0002");
  EXPECT_EQ(forced[0].channelId, 3);
  EXPECT_EQ(std::u16string(forced[1].deviceName), u"KestrabarVR 0007");
  EXPECT_EQ(forced[1].channelId, 8);
}

TEST(Init, EmptyGroupsKeepAutoFillOn) {
  BluetoothManager& m = test::keptManager(kRifleOrder, ChannelGroups(1, {""}));
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m.registry()));
  EXPECT_TRUE(test::DeviceRegistryPeer::forcedDevices(m.registry()).empty());
}

TEST(Init, TempoToKickPowerNeedsNoInitialisation) {
  EXPECT_EQ(TempoToKickPower(0.05f), 51);
  EXPECT_EQ(TempoToKickPower(0.13f), 255);
  InitRifle();
  EXPECT_EQ(TempoToKickPower(0.05f), 51);
  EXPECT_EQ(TempoToKickPower(0.13f), 255);
}

// Any non-zero byte is "active", as a host whose bool is not normalised
// passes it; the upper bits of the register are not the argument's.
TEST(Init, SetActiveTakesAnyNonZeroByteAsActive) {
  test::LogCapture log;
  InitRifle();
  BluetoothManager* manager = session::manager();
  ASSERT_NE(manager, nullptr);
  // Called as a host that passes a 32-bit integer would.
  const auto set_active = reinterpret_cast<void (*)(uint32_t)>(reinterpret_cast<void*>(&SetActive));
  // The low byte alone decides: 0x100 and 0xFFFFFF00 both end in 00 and pause, while 2 and 0xFF
  // resume. The state carries over between cases, so 0x100 has to pause again after 1 has resumed.
  const struct {
    uint32_t argument;
    bool paused;
  } cases[] = {{0, true}, {1, false}, {0x100, true}, {2, false}, {0xFF, false}, {0xFFFFFF00, true}};
  for (const auto& c : cases) {
    set_active(c.argument);
    EXPECT_EQ(manager->paused(), c.paused) << c.argument;
  }
}

}  // namespace
}  // namespace kvr

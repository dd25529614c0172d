// Channel assignment by the host: AddToChannel, RemoveFromChannel,
// ClearChannel and SetChannelAutoFilling on the current manager.
#include <gtest/gtest.h>

#include "channels_support.h"
#include "peers/device_registry_peer.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::ChannelsTest;

// The exports as a host that reads results and passes arguments as 32-bit
// integers sees them.
using AddOrRemove32 = int32_t (*)(int32_t, const char*);
using SetAutoFilling32 = void (*)(int32_t);
template <typename To, typename From>
To asHostSees(From* fn) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(fn));
}

TEST_F(ChannelsTest, AddAppendsOnceAndClearsAutoFilling) {
  KestrabarVRDevice* a = device(u"KestrabarVR 1");
  device(u"KestrabarVR 2", {2});
  EXPECT_TRUE(AddToChannel(2, "KestrabarVR 1"));
  EXPECT_EQ(list(2).back(), a);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));

  m->registry().setAutoFilling(true);
  EXPECT_FALSE(AddToChannel(2, "KestrabarVR 1"));
  EXPECT_EQ(names(2), (std::vector<std::string>{"KestrabarVR 2", "KestrabarVR 1"}));
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m->registry()));
}

TEST_F(ChannelsTest, AddKeepsTheDeviceInItsOtherChannels) {
  device(u"KestrabarVR 1", {3});
  EXPECT_TRUE(AddToChannel(2, "KestrabarVR 1"));
  EXPECT_EQ(names(3), std::vector<std::string>{"KestrabarVR 1"});
  EXPECT_EQ(names(2), std::vector<std::string>{"KestrabarVR 1"});
}

// Failures change nothing, auto-filling included, and log nothing.
TEST_F(ChannelsTest, FailedCallsChangeNothing) {
  device(u"KestrabarVR 1", {4});
  device(u"KestrabarVR 2");
  test::LogCapture log;
  EXPECT_FALSE(AddToChannel(0, "KestrabarVR 1"));       // the global channel holds it
  EXPECT_FALSE(AddToChannel(0, "KestrabarVR 9"));       // nothing is named so
  EXPECT_FALSE(AddToChannel(2, "kestrabarVR 1"));       // names match case-sensitively
  EXPECT_FALSE(AddToChannel(2, "KestrabarVR 9"));       // not registered
  EXPECT_FALSE(RemoveFromChannel(2, "KestrabarVR 1"));  // not in that channel
  EXPECT_FALSE(AddToChannel(2, nullptr));
  EXPECT_FALSE(RemoveFromChannel(4, nullptr));
  for (int32_t id : {1, 8, -1}) {
    EXPECT_FALSE(AddToChannel(id, "KestrabarVR 2")) << id;
    EXPECT_FALSE(RemoveFromChannel(id, "KestrabarVR 1")) << id;
    ClearChannel(id);
  }
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  EXPECT_EQ(names(4), std::vector<std::string>{"KestrabarVR 1"});
  EXPECT_EQ(names(0), (std::vector<std::string>{"KestrabarVR 1", "KestrabarVR 2"}));
  for (int32_t id : {2, 3, 5, 6, 7}) EXPECT_TRUE(list(id).empty()) << id;
  EXPECT_EQ(log.text(), "");
}

TEST_F(ChannelsTest, RemoveTakesEveryOccurrenceOutOfThatChannelOnly) {
  KestrabarVRDevice* a = device(u"KestrabarVR 1", {5, 5, 6});
  KestrabarVRDevice* b = device(u"KestrabarVR 2", {5});
  test::DeviceRegistryPeer::replaceChannel(m->registry(), kChannelPistol2, {a, b, a});
  EXPECT_TRUE(RemoveFromChannel(5, "KestrabarVR 1"));
  EXPECT_EQ(list(5), std::vector<KestrabarVRDevice*>{b});
  EXPECT_EQ(list(6), std::vector<KestrabarVRDevice*>{a});
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
}

// Leaving the global channel hides the device from AddToChannel, while it
// keeps its channels.
TEST_F(ChannelsTest, RemoveFromTheGlobalChannel) {
  KestrabarVRDevice* a = device(u"KestrabarVR 1", {7});
  EXPECT_TRUE(RemoveFromChannel(0, "KestrabarVR 1"));
  EXPECT_TRUE(list(0).empty());
  EXPECT_EQ(list(7), std::vector<KestrabarVRDevice*>{a});
  EXPECT_FALSE(AddToChannel(2, "KestrabarVR 1"));
}

TEST_F(ChannelsTest, ClearEmptiesTheListAndAlwaysClearsAutoFilling) {
  device(u"KestrabarVR 1", {2, 3});
  ClearChannel(3);
  EXPECT_TRUE(list(3).empty());
  EXPECT_EQ(names(2), std::vector<std::string>{"KestrabarVR 1"});
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));

  m->registry().setAutoFilling(true);
  ClearChannel(3);  // already empty
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));

  ClearChannel(0);
  EXPECT_TRUE(list(0).empty());
  EXPECT_EQ(names(2), std::vector<std::string>{"KestrabarVR 1"});
}

TEST_F(ChannelsTest, ResultsAreZeroOrOneAsThirtyTwoBitIntegers) {
  device(u"KestrabarVR 1");
  const auto add = asHostSees<AddOrRemove32>(&AddToChannel);
  const auto remove = asHostSees<AddOrRemove32>(&RemoveFromChannel);
  EXPECT_EQ(add(2, "KestrabarVR 1"), 1);
  EXPECT_EQ(add(2, "KestrabarVR 1"), 0);
  EXPECT_EQ(remove(2, "KestrabarVR 1"), 1);
  EXPECT_EQ(remove(2, "KestrabarVR 1"), 0);
}

// Only the low 8 bits of the argument count.
TEST_F(ChannelsTest, AutoFillingFollowsTheLowByteOfItsArgument) {
  const auto set = asHostSees<SetAutoFilling32>(&SetChannelAutoFilling);
  test::LogCapture log;
  set(256);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  set(2);
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  set(0);
  EXPECT_FALSE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  SetChannelAutoFilling(true);
  EXPECT_TRUE(test::DeviceRegistryPeer::autoFilling(m->registry()));
  EXPECT_EQ(log.count("IsAlive : 1\n"), 4);
}

// Before initialisation and while the companion application holds the
// devices there is no manager: false, nothing changes, nothing is logged.
TEST(ChannelAssignment, NoManager) {
  test::LogCapture log;
  SetChannelAutoFilling(true);
  EXPECT_FALSE(AddToChannel(2, "KestrabarVR 1"));
  EXPECT_FALSE(RemoveFromChannel(2, "KestrabarVR 1"));
  ClearChannel(2);
  EXPECT_EQ(log.text(), "");

  session::claimInitialization();
  SetChannelAutoFilling(true);
  EXPECT_EQ(log.text(), "IsAlive : 0\n");
}

}  // namespace
}  // namespace kvr

// Channel configuration as a host sees it, on the simulator: devices found
// by discovery, documents read and written through the exports.
#include <gtest/gtest.h>

#include <string>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "channels_support.h"
#include "lifecycle_support.h"

namespace kvr {
namespace {

using test::take;
using test::waitSim;

std::vector<std::string> names(const ChannelList& list) {
  std::vector<std::string> out;
  for (KestrabarVRDevice* d : test::manager()->snapshot(list)) out.push_back(narrowLow8(d->m_name));
  return out;
}

TEST(ChannelsSimulator, ConnectedDocumentOfADiscoveredDevice) {
  test::setFastClock();
  test::LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 1", 0);
  KestrabarSimSetBattery(id, 87);
  InitRifle();
  const std::string expected =
      "{\n\t\"Connected\" : \n\t[\n\t\t{\n\t\t\t\"batteryLevel\" : 87,\n\t\t\t\"name\" : "
      "\"KestrabarVR 1\"\n\t\t}\n\t]\n}";
  EXPECT_TRUE(waitSim([&] { return take(ListConnectedKestrabar()) == expected; }, 30))
      << take(ListConnectedKestrabar());
}

// A name that InitChannels pins before its device is known: discovery puts
// the device into that channel only, as InitChannels switched auto-fill off.
TEST(ChannelsSimulator, PinnedNameIsPlacedWhenItsDeviceIsDiscovered) {
  test::setFastClock();
  test::LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));
  BluetoothManager* m = test::manager();
  EXPECT_EQ(names(m->m_rifle_butt), std::vector<std::string>{"KestrabarVR 0001"});  // auto-filled

  ASSERT_TRUE(InitChannels(
      "{\"channels\" : {\"rifleBolt\" : [{\"name\" : \"KestrabarVR 0001\"}], \"vest\" : "
      "[{\"name\" : \"KestrabarVR 0007\"}]}}"));
  EXPECT_TRUE(names(m->m_rifle_butt).empty());
  EXPECT_TRUE(names(m->m_vest).empty());

  KestrabarSimAddDevice("KestrabarVR 0007", 0);
  ResearchOnce();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0007", 30));
  EXPECT_EQ(names(m->m_vest), std::vector<std::string>{"KestrabarVR 0007"});
  EXPECT_EQ(names(m->m_rifle_bolt), std::vector<std::string>{"KestrabarVR 0001"});
  EXPECT_TRUE(names(m->m_rifle_butt).empty());
  EXPECT_EQ(names(m->m_global_channel),
            (std::vector<std::string>{"KestrabarVR 0001", "KestrabarVR 0007"}));
}

}  // namespace
}  // namespace kvr

// Channel configuration as a host sees it, on the simulator: devices found
// by discovery, documents read and written through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "channels_support.h"
#include "lifecycle_support.h"

namespace kvr {
namespace {

using test::take;
using test::waitSim;

// Adds simulated devices, lets the library discover them, and checks which channel lists they land
// in after calls to the exports. Discovery runs alongside the test, so each test first waits for a
// document or a link before it relies on a device. This helper reads one channel's list as 8-bit
// names, front to back, while the JSON documents are taken as text and freed by take.
std::vector<std::string> names(int32_t channel) {
  std::vector<std::string> out;
  for (KestrabarVRDevice* d : test::manager()->registry().snapshot(channel))
    out.push_back(narrowLow8(d->name()));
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
  // Polled, because the device and its battery level appear some time after InitRifle returns. The
  // text is compared whole, so tabs, line breaks and key order count as well.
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
  EXPECT_EQ(names(kChannelRifleButt), std::vector<std::string>{"KestrabarVR 0001"});  // auto-filled

  // Moves the known device from the butt list to the bolt list and pins a name that no device has
  // yet, so the vest list stays empty for now.
  ASSERT_TRUE(InitChannels(
      "{\"channels\" : {\"rifleBolt\" : [{\"name\" : \"KestrabarVR 0001\"}], \"vest\" : "
      "[{\"name\" : \"KestrabarVR 0007\"}]}}"));
  EXPECT_TRUE(names(kChannelRifleButt).empty());
  EXPECT_TRUE(names(kChannelVest).empty());

  // Added only after the pin exists, so its place in the vest list can come from nothing but the
  // stored name.
  KestrabarSimAddDevice("KestrabarVR 0007", 0);
  ResearchOnce();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0007", 30));
  EXPECT_EQ(names(kChannelVest), std::vector<std::string>{"KestrabarVR 0007"});
  EXPECT_EQ(names(kChannelRifleBolt), std::vector<std::string>{"KestrabarVR 0001"});
  EXPECT_TRUE(names(kChannelRifleButt).empty());
  EXPECT_EQ(names(kChannelGlobal),
            (std::vector<std::string>{"KestrabarVR 0001", "KestrabarVR 0007"}));
}

// Host threads edit and read the assignment while discovery registers and
// places devices: every call completes, and every list holds only
// registered devices.
TEST(ChannelsSimulator, ConcurrentEditsAndReads) {
  test::setFastClock();
  test::LogCapture log;
  const char* const devices[] = {"KestrabarVR 0001", "KestrabarVR 0002", "KestrabarVR 0003"};
  for (const char* name : devices) KestrabarSimAddDevice(name, 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0003"));

  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  hosts.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // The two indexes always differ, so a document never names one device twice: i = 2 puts 0003
      // in the vest and 0001 in pistol1.
      const std::string doc = "{\"channels\" : {\"vest\" : [{\"name\" : \"" +
                              std::string(devices[i % 3]) + "\"}], \"pistol1\" : [{\"name\" : \"" +
                              devices[(i + 1) % 3] + "\"}]}}";
      EXPECT_TRUE(InitChannels(doc.c_str()));
      ResearchOnce();
    }
  });
  hosts.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Ids run from 2 to 7, which leaves the global list alone. With i = 5 this adds 0003 to
      // channel 7 and the next line removes 0001 from channel 3.
      AddToChannel(2 + i % 6, devices[i % 3]);
      RemoveFromChannel(2 + (i + 2) % 6, devices[(i + 1) % 3]);
      if (i % 7 == 0) ClearChannel(2 + i % 6);
      SetChannelAutoFilling(i % 2 == 0);
    }
  });
  hosts.emplace_back([&] {
    while (!stop) {
      // The contents depend on how the threads interleave, so only the outer key of each document
      // is checked.
      EXPECT_NE(take(ListChannels()).find("\"channels\""), std::string::npos);
      EXPECT_NE(take(ListConnectedKestrabar()).find("\"Connected\""), std::string::npos);
      EXPECT_NE(GetFirstDevice(), nullptr);
    }
  });
  test::simSleep(20);
  stop = true;
  // All edits must have ended before the lists are compared below.
  for (auto& t : hosts) t.join();

  BluetoothManager* m = test::manager();
  const auto lists = m->registry().snapshotAll();
  for (const auto& list : lists) {
    for (KestrabarVRDevice* d : list) {
      // The last list is the one of all registered devices, so a pointer missing from it would be
      // a device placed without being registered.
      EXPECT_NE(std::find(lists.back().begin(), lists.back().end(), d), lists.back().end());
    }
  }
  // Repeated searches and edits must neither lose a device nor register one twice.
  EXPECT_EQ(lists.back().size(), 3u);
}

}  // namespace
}  // namespace kvr

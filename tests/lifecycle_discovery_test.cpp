// Discovery passes and registration on the simulated radio: timing, the
// quiet time, pausing, the forced, known and new-device rules, the name
// prefix and the radio walk.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lifecycle_support.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"

namespace kvr {
namespace {

using test::kPassLine;
using test::LogCapture;
using test::manager;
using test::namesIn;
using test::simNow;
using test::simSleep;
using test::waitSim;

TEST(LifecycleDiscovery, FirstPassAboutFivePointOneSecondsAfterConstruction) {
  // The first check must come within the quiet time of construction; a slow
  // clock leaves the manager thread 200 ms of real time to start.
  test::setFastClock(5);
  LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  const double start = simNow();
  InitRifle();
  ASSERT_TRUE(waitSim([&] { return log.contains(kPassLine); }, 30));
  const double first = simNow() - start;
  EXPECT_GE(first, 5.0);
  EXPECT_LE(first, 12.0);
  EXPECT_TRUE(log.contains("Bluetooth : Dependencies loaded.\n"));
  // The pass goes on after its first line: wait for its connection attempt.
  EXPECT_TRUE(
      waitSim([&] { return log.contains("Bluetooth : Try connect KestrabarVR 0001.\n"); }, 10));
  EXPECT_TRUE(log.contains("\nBluetooth : Found KestrabarVR 0001 paired.\n"));
}

TEST(LifecycleDiscovery, NoPassWithinASecondOfACommand) {
  // Slower than the other tests, so a late host thread cannot open a quiet
  // second between two kicks.
  test::setFastClock(10);
  LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));

  // Kicks every 0.4 s hold every pass back, repeating and one-off alike.
  const int passes = log.count(kPassLine);
  const double until = simNow() + 14;
  while (simNow() < until) {
    Kick(10);
    ResearchOnce();
    simSleep(0.3);
  }
  EXPECT_EQ(log.count(kPassLine), passes);

  // Once the commands stop, passes come back.
  EXPECT_TRUE(waitSim([&] { return log.count(kPassLine) > passes; }, 8));
}

// A one-off pass that waited for another pass looks at the quiet time again
// once it may run: it does not start right after that pass's greetings.
TEST(LifecycleDiscovery, WaitingPassHonoursACommandSentMeanwhile) {
  test::setFastClock();
  LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  BluetoothManager* m = manager();
  SetActive(false);
  ASSERT_TRUE(waitSim([&] { return test::quietTimePassed(*m); }, 5));
  test::BluetoothManagerPeer::passGate(*m).enter();
  ResearchOnce();
  // The one-off pass waits at the gate before the command goes out.
  ASSERT_TRUE(waitSim([&] { return test::BluetoothManagerPeer::passGate(*m).waiting() == 1; }, 5));
  m->io().sendCommand(1, 0, 0.0f, nullptr);  // stamps the command time, sends nothing
  test::BluetoothManagerPeer::leavePass(*m);
  // The waiting pass has ended.
  ASSERT_TRUE(waitSim([&] { return test::BluetoothManagerPeer::oneOffPasses(*m) == 0; }, 5));
  EXPECT_FALSE(log.contains(kPassLine));

  ASSERT_TRUE(waitSim([&] { return test::quietTimePassed(*m); }, 5));
  ResearchOnce();
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 8));
}

TEST(LifecycleDiscovery, PauseStopsRepeatingPassesButNotResearchOnce) {
  test::setFastClock();
  LogCapture log;
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  SetActive(false);
  simSleep(12);
  EXPECT_EQ(log.count(kPassLine), 0);

  ResearchOnce();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 8));
  simSleep(12);
  EXPECT_EQ(log.count(kPassLine), 1);

  SetActive(true);
  EXPECT_TRUE(waitSim([&] { return log.count(kPassLine) >= 2; }, 12));
}

// The forced rule: placements, log lines on the first and later passes.
TEST(LifecycleDiscovery, ForcedRulePlacesPinnedDevicesOnce) {
  test::setFastClock();
  LogCapture log;
  InitRifle();
  BluetoothManager* m = manager();
  ASSERT_NE(m, nullptr);
  m->registry().setAutoFilling(false);  // as a forced-device file leaves it
  m->registry().forceDevice(u"KestrabarVR 0003", 3);
  m->registry().forceDevice(u"KestrabarVR 0024", 2);
  m->registry().forceDevice(u"KestrabarVR 0024", 4);
  m->registry().forceDevice(u"KestrabarVR 0009", 9);
  // Paired only now, so no pass places them before the rules are in; with
  // the gate held, so the first pass that finds them finds all four.
  test::BluetoothManagerPeer::passGate(*m).enter();
  for (const char* name :
       {"KestrabarVR 0003", "KestrabarVR 0024", "KestrabarVR 0009", "KestrabarVR 0100"}) {
    KestrabarSimAddDevice(name, 0);
  }
  test::BluetoothManagerPeer::leavePass(*m);

  ASSERT_TRUE(waitSim([&] { return log.count(kPassLine) >= 1; }, 12));
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0100"));
  const std::string first = log.text();
  auto countIn = [](const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0003 found in forced devices\n"), 1);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0003 just registered in predefined channel.\n"),
            1);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0003 just registered in global channel.\n"), 0);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0024 ever registered in other channel.\n"), 1);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0024 just registered in predefined channel.\n"),
            2);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0009 found in forced devices\n"), 1);
  EXPECT_EQ(countIn(first, "Bluetooth : KestrabarVR 0009 just registered in global channel.\n"), 1);
  // Not named by any of the four entries: one line per entry.
  EXPECT_EQ(countIn(first,
                    "Bluetooth : KestrabarVR 0100 missing from forced devices and will be "
                    "ignored.\n"),
            4);

  // Later passes find the same records and add no copies.
  const int passes = log.count(kPassLine);
  ASSERT_TRUE(waitSim([&] { return log.count(kPassLine) >= passes + 2; }, 20));
  EXPECT_GE(log.count("Bluetooth : KestrabarVR 0003 ever registered in current channel.\n"), 2);
  EXPECT_EQ(log.count("Bluetooth : KestrabarVR 0003 just registered in predefined channel.\n"), 1);
  const std::vector<std::string> all = {"KestrabarVR 0003", "KestrabarVR 0024", "KestrabarVR 0009",
                                        "KestrabarVR 0100"};
  EXPECT_EQ(namesIn(m, kChannelGlobal), all);
  EXPECT_EQ(namesIn(m, kChannelRifleBolt), std::vector<std::string>{"KestrabarVR 0003"});
  EXPECT_EQ(namesIn(m, kChannelRifleButt), std::vector<std::string>{"KestrabarVR 0024"});
  EXPECT_EQ(namesIn(m, kChannelPistol1), std::vector<std::string>{"KestrabarVR 0024"});
  for (int32_t channel : {kChannelPistol2, kChannelOther, kChannelVest}) {
    EXPECT_TRUE(m->registry().snapshot(channel).empty());
  }
}

TEST(LifecycleDiscovery, ForceDeviceZeroRemovesAndOneOnlyLogs) {
  test::setFastClock();
  InitRifle();
  BluetoothManager* m = manager();
  LogCapture log;
  m->registry().forceDevice(u"KestrabarVR A", 3);
  m->registry().forceDevice(u"KestrabarVR B", 4);
  m->registry().forceDevice(u"KestrabarVR A", 3);
  m->registry().forceDevice(u"KestrabarVR A", 1);
  {
    const std::vector<ForcedDevice> forced = test::DeviceRegistryPeer::forcedDevices(m->registry());
    EXPECT_EQ(forced.size(), 3u);
  }
  m->registry().forceDevice(u"KestrabarVR A", 0);
  {
    const std::vector<ForcedDevice> forced = test::DeviceRegistryPeer::forcedDevices(m->registry());
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(std::u16string(forced[0].deviceName), u"KestrabarVR B");
  }
  // Only the forcing lines: the manager thread may log meanwhile.
  std::string forced;
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" forced in channel number ") != std::string::npos) forced += line + "\n";
  }
  EXPECT_EQ(forced,
            "Bluetooth : KestrabarVR A forced in channel number 1\n"
            "Bluetooth : KestrabarVR B forced in channel number 2\n"
            "Bluetooth : KestrabarVR A forced in channel number 1\n"
            "Bluetooth : KestrabarVR A forced in channel number -1\n"
            "Bluetooth : KestrabarVR A forced in channel number -2\n");
}

// New devices fill the empty channels in the initialisation order; a slot
// whose id is not a channel is passed over.
TEST(LifecycleDiscovery, AutoFillFollowsTheChannelOrder) {
  test::setFastClock();
  LogCapture log;
  for (int i = 0; i < 7; ++i) {
    KestrabarSimAddDevice(("KestrabarVR 000" + std::to_string(i)).c_str(), 0);
  }
  const int32_t order[6] = {4, 5, 9, 2, 3, 7};
  InitPersonalized(order);
  BluetoothManager* m = manager();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0006"));
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesIn(m, kChannelPistol1), Names{"KestrabarVR 0000"});
  EXPECT_EQ(namesIn(m, kChannelPistol2), Names{"KestrabarVR 0001"});
  EXPECT_EQ(namesIn(m, kChannelRifleButt), Names{"KestrabarVR 0002"});
  EXPECT_EQ(namesIn(m, kChannelRifleBolt), Names{"KestrabarVR 0003"});
  EXPECT_EQ(namesIn(m, kChannelVest), Names{"KestrabarVR 0004"});
  EXPECT_TRUE(namesIn(m, kChannelOther).empty());
  EXPECT_EQ(namesIn(m, kChannelGlobal).size(), 7u);
  EXPECT_EQ(log.count(" just registered in empty channel.\n"), 5);
  EXPECT_EQ(log.count(" just registered in global channel.\n"), 7);
  // The first pass searched the seven lists for each new device.
  EXPECT_EQ(log.count("Bluetooth : Searching KestrabarVR 0006 in channel number 7\n"), 1);
  // A later pass finds each one in its list.
  const int passes = log.count(kPassLine);
  ASSERT_TRUE(waitSim([&] { return log.count(kPassLine) > passes; }, 12));
  ASSERT_TRUE(waitSim(
      [&] {
        return log.count("Bluetooth : Searching KestrabarVR 0006 in channel number 7\n") >= 2;
      },
      3));
  // pistol1 is the third list: later searches for its device stop there.
  EXPECT_GE(log.count("Bluetooth : KestrabarVR 0000 ever registered.\n"), 1);
  EXPECT_GE(log.count("Bluetooth : Searching KestrabarVR 0000 in channel number 3\n"), 2);
  EXPECT_EQ(log.count("Bluetooth : Searching KestrabarVR 0000 in channel number 4\n"), 1);
}

TEST(LifecycleDiscovery, AutoFillOffKeepsNewDevicesInTheGlobalChannel) {
  test::setFastClock();
  LogCapture log;
  InitRifle();
  BluetoothManager* m = manager();
  m->registry().setAutoFilling(false);
  // Paired only now, so no pass finds them while auto-fill is still on.
  KestrabarSimAddDevice("KestrabarVR 0000", 0);
  KestrabarSimAddDevice("KestrabarVR 0001", 0);
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001"));
  EXPECT_EQ(namesIn(m, kChannelGlobal).size(), 2u);
  for (const AssignableChannel& c : kAssignable)
    EXPECT_TRUE(m->registry().snapshot(c.id).empty()) << c.key;
  EXPECT_FALSE(log.contains("just registered in empty channel"));
}

TEST(LifecycleDiscovery, OnlyTheExactPrefixIsTakenUp) {
  test::setFastClock();
  LogCapture log;
  for (const char* name : {"kestrabarVR 0001", "KestrabarVR_0002", "KestrabarVR", "Speaker",
                           "KESTRABARVR 0003", "KestrabarVR 0004"}) {
    KestrabarSimAddDevice(name, 0);
  }
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0004"));
  EXPECT_EQ(namesIn(manager(), kChannelGlobal), std::vector<std::string>{"KestrabarVR 0004"});
  EXPECT_EQ(log.count(" paired.\n"), 1);
}

// Every radio is searched, numbered from 0; one without paired devices does
// not stop the walk.
TEST(LifecycleDiscovery, PassWalksEveryRadio) {
  test::setFastClock();
  KestrabarSimSetRadioCount(3);
  KestrabarSimAddDevice("KestrabarVR 0000", 0);
  KestrabarSimAddDevice("KestrabarVR 0002", 2);
  LogCapture log;
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0002"));
  const std::string text = log.text();
  const size_t r0 = text.find(kPassLine);
  const size_t r1 = text.find("\n\nBluetooth : Searching in radio number 1\n", r0);
  const size_t failed = text.find("Bluetooth : Devices research failed with error: 259\n", r1);
  const size_t r2 = text.find("\n\nBluetooth : Searching in radio number 2\n", failed);
  const size_t found = text.find("\nBluetooth : Found KestrabarVR 0002 paired.\n", r2);
  EXPECT_NE(r0, std::string::npos);
  EXPECT_NE(found, std::string::npos);
  EXPECT_EQ(text.find("Searching in radio number 3"), std::string::npos);
  EXPECT_GE(log.count("m_bt_find_radio.dwSize : 4\n"), 2);  // manager thread, end of pass
}

TEST(LifecycleDiscovery, NoRadioIsLoggedAndSearchedOnce) {
  test::setFastClock();
  KestrabarSimSetRadioCount(0);
  LogCapture log;
  InitRifle();
  ASSERT_TRUE(waitSim([&] { return log.contains(kPassLine); }, 12));
  ASSERT_TRUE(waitSim(
      [&] { return log.count("Bluetooth : Radio research failed with error: 259\n") >= 2; }, 3));
  EXPECT_TRUE(log.contains("Bluetooth : Devices research failed with error: 259\n"));
  EXPECT_FALSE(log.contains("Searching in radio number 1"));

  // A radio that appears later is used by the next pass.
  KestrabarSimSetRadioCount(1);
  KestrabarSimAddDevice("KestrabarVR 0000", 0);
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR 0000", 15));
}

}  // namespace
}  // namespace kvr

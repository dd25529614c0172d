// The library over the BlueZ backend, driven through its exports as a host
// would, with a BlueZ mock on a private bus in place of bluetoothd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Ext.h"
#include "mock_bluez.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/sockets.h"
#include "test_support.h"

using kvr::test::LogCapture;
using kvr::test::MockBluez;
using kvr::test::waitFor;

namespace {

// Passes come every few hundred real milliseconds at this scale; bus time
// limits stay real.
constexpr double kTimeScale = 10;
constexpr int kWaitMs = 20000;

std::string connectedDocument() {
  char* text = ListConnectedKestrabar();
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

KestrabarStatus status() {
  KestrabarStatus s{};
  s.size = sizeof s;
  EXPECT_TRUE(KestrabarGetStatus(&s));
  return s;
}

// Waits until the status is in `state`; false when it does not come.
bool waitForState(int32_t state) {
  return waitFor([&] { return status().state == state; }, kWaitMs);
}

// The log line of a failed connection attempt to `name` on this machine:
// kernels without Bluetooth refuse the socket, others fail the connect.
std::string attemptFailure(const std::string& name) {
  const kvr::platform::SocketHandle probe = kvr::platform::sockOpenRfcomm();
  if (probe == kvr::platform::kInvalidSocket) {
    return "Bluetooth : Error during " + name +
           " connection : " + std::to_string(kvr::platform::sockLastError()) + "\n";
  }
  kvr::platform::sockClose(probe);
  return "Bluetooth : error during socket connection to " + name + ".\n";
}

class BluezLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MockBluez::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(m_mock.start(), "");
    kvr::platform::clockSetScale(kTimeScale);
    // A companion application serving the usual pipe must not take the
    // devices over in the middle of a test.
    const std::string pipe = "kvr-bluez-test-" + std::to_string(getpid());
    ASSERT_TRUE(kvr::platform::pipeSetCompanionName(pipe.c_str()));
    m_log.emplace();
  }
  void TearDown() override {
    // Failure messages went into the captured log with everything else.
    if (HasFailure() && m_log) std::fprintf(stderr, "%s\n", m_log->text().c_str());
    m_log.reset();
  }
  const LogCapture& log() const { return *m_log; }
  MockBluez m_mock;
  std::optional<LogCapture> m_log;
};

TEST_F(BluezLibrary, PassRegistersOnlyThePairedKestrabarDeviceAndTriesToLinkIt) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:10", "KestrabarVR 0010"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:11", "Other 1"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:09"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:11"));
  const std::string failure = attemptFailure("KestrabarVR 0009");

  InitRifle();
  ResearchOnce();
  ASSERT_TRUE(waitFor([&] { return log().contains(failure); }, kWaitMs)) << log().text();
  EXPECT_TRUE(log().contains("\n\nBluetooth : Searching in radio number 0\n"));
  EXPECT_TRUE(log().contains("\nBluetooth : Found KestrabarVR 0009 paired.\n"));
  EXPECT_TRUE(log().contains("Bluetooth : KestrabarVR 0009 just registered in global channel.\n"));
  EXPECT_TRUE(log().contains("Bluetooth : Try connect KestrabarVR 0009.\n"));
  EXPECT_TRUE(log().contains("Bluetooth : KestrabarVR 0009 not connected.\n"));
  EXPECT_FALSE(log().contains("KestrabarVR 0010"));
  EXPECT_FALSE(log().contains("Other 1"));
  // One record however many passes ran.
  EXPECT_EQ(log().count("just registered in global channel"), 1);

  const std::string document = connectedDocument();
  EXPECT_NE(document.find("\"name\" : \"KestrabarVR 0009\""), std::string::npos) << document;
  EXPECT_EQ(document.find("KestrabarVR 0010"), std::string::npos) << document;
  EXPECT_EQ(document.find("Other 1"), std::string::npos) << document;
}

TEST_F(BluezLibrary, ConnectedDeviceThatIsNotPairedGetsPairedOnce) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:30", "KestrabarVR 0030"));
  ASSERT_TRUE(m_mock.connectDevice("hci0", "00:11:22:33:44:30"));

  InitRifle();
  ASSERT_TRUE(waitFor(
      [&] { return log().count("Bluetooth : Try connect KestrabarVR 0030.\n") >= 3; }, kWaitMs));
  // The first pass asks BlueZ to pair it; later passes see it paired.
  EXPECT_EQ(log().count("Bluetooth : KestrabarVR 0030 not authentificated.\n"), 1);
}

TEST_F(BluezLibrary, TwoAdaptersAreSearchedInOrder) {
  ASSERT_TRUE(m_mock.addAdapter("hci1"));
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:00:00:00:00:01", "KestrabarVR 0001"));
  ASSERT_TRUE(m_mock.addDevice("hci1", "00:00:00:00:01:01", "KestrabarVR 0101"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:00:00:00:00:01"));
  ASSERT_TRUE(m_mock.pairDevice("hci1", "00:00:00:00:01:01"));

  InitRifle();
  ASSERT_TRUE(waitFor([&] { return log().contains("Bluetooth : Try connect KestrabarVR 0101.\n"); },
                      kWaitMs))
      << log().text();
  const std::string text = log().text();
  const size_t first = text.find("\nBluetooth : Found KestrabarVR 0001 paired.\n");
  ASSERT_NE(first, std::string::npos);
  const size_t radio0 = text.rfind("\n\nBluetooth : Searching in radio number 0\n", first);
  const size_t radio1 = text.find("\n\nBluetooth : Searching in radio number 1\n", first);
  const size_t second = text.find("\nBluetooth : Found KestrabarVR 0101 paired.\n", first);
  EXPECT_NE(radio0, std::string::npos);
  ASSERT_NE(radio1, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(radio1, second);
}

TEST_F(BluezLibrary, NoAdapterLogsTheRadioFailure) {
  InitRifle();
  ASSERT_TRUE(
      waitFor([&] { return log().contains("Bluetooth : Radio research failed with error: 259\n"); },
              kWaitMs))
      << log().text();
  // A pass with no radio searches all of them once and finds nothing.
  ASSERT_TRUE(waitFor(
      [&] { return log().contains("Bluetooth : Devices research failed with error: 259\n"); },
      kWaitMs))
      << log().text();
  EXPECT_EQ(connectedDocument(), "{\n\t\"Connected\" : []\n}");
}

// What a game sees through the status as the adapter is switched off and on
// and as bluetoothd goes away.
TEST_F(BluezLibrary, StatusFollowsTheAdapterPowerAndTheService) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.setPowered("hci0", false));

  InitRifle();
  ASSERT_TRUE(waitForState(KESTRABAR_STATE_NO_RADIO)) << status().state;
  KestrabarStatus s = status();
  EXPECT_EQ(s.error, ENETDOWN);
  EXPECT_NE(std::string(s.reason).find("switched off"), std::string::npos) << s.reason;
  EXPECT_TRUE(log().contains(
      "Bluetooth : Radio research failed with error: " + std::to_string(ENETDOWN) + "\n"));

  ASSERT_TRUE(m_mock.setPowered("hci0", true));
  ASSERT_TRUE(waitForState(KESTRABAR_STATE_SEARCHING)) << status().state;
  EXPECT_EQ(status().error, 0);

  m_mock.stopMock();
  ASSERT_TRUE(waitForState(KESTRABAR_STATE_NO_SERVICE)) << status().state;
  s = status();
  EXPECT_NE(s.error, 0);
  EXPECT_NE(s.reason[0], '\0');
}

// bluetoothd gone, whether the bus only finds no owner of org.bluez or tries
// to start it and fails: the service is not running, error 113 either way.
TEST_F(BluezLibrary, StoppedServiceIsNoServiceHoweverTheBusSaysIt) {
  for (const bool activatable : {false, true}) {
    SCOPED_TRACE(activatable ? "the bus's start of bluetoothd fails" : "no owner of org.bluez");
    MockBluez bus(activatable);
    ASSERT_EQ(bus.start(), "");
    bus.stopMock();
    InitRifle();
    ASSERT_TRUE(waitForState(KESTRABAR_STATE_NO_SERVICE)) << status().state;
    const KestrabarStatus s = status();
    EXPECT_EQ(s.error, EHOSTUNREACH);
    EXPECT_NE(std::string(s.reason).find("not running"), std::string::npos) << s.reason;
    KestrabarShutdown();
  }
}

// A switched-off adapter is no radio to search: the devices paired with it
// are not tried, those of the adapter that is on are.
TEST_F(BluezLibrary, SwitchedOffAdapterIsNotSearched) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addAdapter("hci1"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:00:00:00:00:01", "KestrabarVR 0001"));
  ASSERT_TRUE(m_mock.addDevice("hci1", "00:00:00:00:01:01", "KestrabarVR 0101"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:00:00:00:00:01"));
  ASSERT_TRUE(m_mock.pairDevice("hci1", "00:00:00:00:01:01"));
  ASSERT_TRUE(m_mock.setPowered("hci0", false));

  InitRifle();
  ASSERT_TRUE(waitFor(
      [&] { return log().count("Bluetooth : Try connect KestrabarVR 0101.\n") >= 2; }, kWaitMs))
      << log().text();
  EXPECT_FALSE(log().contains("KestrabarVR 0001")) << log().text();
  EXPECT_FALSE(log().contains("\n\nBluetooth : Searching in radio number 1\n"));
  EXPECT_EQ(status().state, KESTRABAR_STATE_SEARCHING);
}

TEST_F(BluezLibrary, BusGoingAwayIsLoggedAndSurvived) {
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:09"));

  InitRifle();
  ASSERT_TRUE(waitFor([&] { return log().contains("Bluetooth : Try connect KestrabarVR 0009.\n"); },
                      kWaitMs))
      << log().text();

  m_mock.stop();
  // With the bus gone the radio and device searches fail with the socket's
  // error, not with "no more items".
  auto busFailures = [&] {
    return log().count("research failed with error: ") -
           log().count("research failed with error: 259\n");
  };
  ASSERT_TRUE(waitFor([&] { return busFailures() >= 2; }, kWaitMs)) << log().text();
  EXPECT_NE(connectedDocument().find("KestrabarVR 0009"), std::string::npos);
  const int before = log().count("Bluetooth : Try connect KestrabarVR 0009.\n");

  // The bus comes back: the next passes find the device again.
  ASSERT_EQ(m_mock.start(), "");
  ASSERT_TRUE(m_mock.addAdapter("hci0"));
  ASSERT_TRUE(m_mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(m_mock.pairDevice("hci0", "00:11:22:33:44:09"));
  ASSERT_TRUE(waitFor(
      [&] { return log().count("Bluetooth : Try connect KestrabarVR 0009.\n") > before; }, kWaitMs))
      << log().text();
  EXPECT_EQ(log().count("just registered in global channel"), 1);
}

}  // namespace

// Haptic commands through the exports: routing to channel lists, the exact
// packets and their order, stop timers and their generations, and the
// neutral results of bad channel ids and durations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "commands_rig.h"
#include "peers/bluetooth_manager_peer.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::Bytes;
using test::CommandRig;
using test::packet;
using test::SimDevice;
using test::takeAll;
using test::takeWrite;

// Time scale of these tests: one simulated second is 50 real milliseconds.
constexpr double kScale = 20.0;

TEST(Commands, KickReachesBoltThenButtWithTheZeroKickBehind) {
  CommandRig rig(kScale);
  SimDevice a = rig.link("KestrabarVR A", {kChannelRifleBolt, kChannelGlobal});
  SimDevice b = rig.link("KestrabarVR B", {kChannelRifleButt, kChannelGlobal});
  test::LogCapture log;

  Kick(200);

  EXPECT_EQ(takeAll(a), (std::vector<Bytes>{packet(0, 200), packet(0, 0)}));
  EXPECT_EQ(takeAll(b), (std::vector<Bytes>{packet(0, 200), packet(0, 0)}));
  // The log gives the order across devices: A, B, A, B.
  const std::string one_kick =
      "Dll interface : redirection : 0\n"
      "IsAlive : 1\n"
      "Bluetooth : channel : 1 ; target : 0 ; power : %d\n"
      "Bluetooth : sent successful to KestrabarVR A.\n"
      "Bluetooth : sent successful to KestrabarVR B.\n";
  char first[256], second[256];
  std::snprintf(first, sizeof first, one_kick.c_str(), 200);
  std::snprintf(second, sizeof second, one_kick.c_str(), 0);
  EXPECT_EQ(test::withoutPipeLines(log.text()), std::string(first) + second);
}

// One command export on a layout of devices, and the writes each device sees.
struct RouteCase {
  const char* name;
  std::function<void()> call;
  // Per device (in, by list: butt, bolt, pistol1, pistol2, other, vest,
  // global-only), the writes expected.
  std::vector<std::vector<Bytes>> expected;
};

TEST(Commands, EachChannelReachesItsListsOnly) {
  const std::vector<Bytes> kick200 = {packet(0, 200), packet(0, 0)};
  const std::vector<Bytes> none;
  const std::vector<RouteCase> cases = {
      {"global",
       [] { KickChannel(200, 0); },
       {kick200, kick200, kick200, kick200, kick200, kick200, kick200}},
      {"rifle", [] { KickChannel(200, 1); }, {kick200, kick200, none, none, none, none, none}},
      {"rifleButt", [] { KickChannel(200, 2); }, {kick200, none, none, none, none, none, none}},
      {"rifleBolt", [] { KickChannel(200, 3); }, {none, kick200, none, none, none, none, none}},
      {"pistol1 zero kick",
       [] { KickChannel(0, 4); },
       {none, none, {packet(0, 0), packet(0, 0)}, none, none, none, none}},
      {"pistol2 rumble",
       [] { RumbleChannel(100, 0.0f, 5); },
       {none, none, none, {packet(1, 100)}, none, none, none}},
      {"other shot",
       [] { ShotChannel(0, 70, 0.0f, 6); },
       {none, none, none, none, {packet(1, 70)}, none, none}},
      {"vest shot",
       [] { ShotChannel(150, 100, 0.5f, 7); },
       {none,
        none,
        none,
        none,
        none,
        {packet(0, 150), packet(0, 0), packet(1, 100), packet(1, 0)},
        none}},
      {"channel 8",
       [] { RumbleChannel(100, 1.0f, 8); },
       {none, none, none, none, none, none, none}},
      {"channel -1", [] { KickChannel(100, -1); }, {none, none, none, none, none, none, none}},
  };

  CommandRig rig(kScale);
  std::vector<SimDevice> devices;
  const std::vector<int32_t> lists = {kChannelRifleButt, kChannelRifleBolt, kChannelPistol1,
                                      kChannelPistol2,   kChannelOther,     kChannelVest};
  for (size_t i = 0; i < lists.size(); ++i) {
    devices.push_back(rig.link("KestrabarVR " + std::to_string(i), {lists[i], kChannelGlobal}));
  }
  devices.push_back(rig.link("KestrabarVR global only", {kChannelGlobal}));

  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    for (size_t i = 0; i < devices.size(); ++i) {
      EXPECT_TRUE(test::receivesExactly(devices[i], c.expected[i])) << "device " << i;
    }
  }
}

TEST(Commands, UndefinedChannelLogsTheErrorAndSendsNothing) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelRifleButt, kChannelGlobal});
  for (int32_t channel : {8, -1}) {
    test::LogCapture log;
    RumbleChannel(100, 1.0f, channel);
    const std::string error = "Dll interface : Error : undefined behavior for targeted channel " +
                              std::to_string(channel) + "\n";
    EXPECT_EQ(log.count(error), 1) << channel;
    EXPECT_FALSE(log.contains("sent successful"));
    // No timer either: nothing arrives once its second would have passed.
    EXPECT_TRUE(takeAll(d, 150).empty()) << channel;
  }
}

TEST(Commands, ShotWithBothPowersZeroSendsAndLogsNothing) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelRifleButt, kChannelGlobal});
  test::LogCapture log;
  ShotChannel(0, 0, 1.0f, 2);
  Shot(0, 0, 1.0f);
  EXPECT_TRUE(takeAll(d, 150).empty());
  EXPECT_EQ(test::withoutPipeLines(log.text()), "");
}

TEST(Commands, LaterTimedRumbleOwnsTheStop) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelPistol2});
  const auto start = std::chrono::steady_clock::now();
  RumbleChannel(200, 8.0f, 5);  // stop due at 400 ms real
  // The second rumble goes out once the device has the first.
  EXPECT_EQ(takeWrite(d, 1000), packet(1, 200));
  RumbleChannel(120, 1.0f, 5);  // stop due 50 ms real after this

  EXPECT_EQ(takeWrite(d, 1000), packet(1, 120));
  EXPECT_EQ(takeWrite(d, 1000), packet(1, 0));
  // The later timer's stop, well before the first one's would have come.
  EXPECT_LT(test::realMsSince(start), 300);
  // The first timer wakes at 400 ms and sends nothing.
  EXPECT_TRUE(takeAll(d, 600).empty());
}

// An untimed rumble within a timed one (a game changing the strength) is
// still ended by the timer, at the time the game first asked for: the
// device must not rumble on for good.
TEST(Commands, UntimedRumbleIsStillEndedByTheEarlierTimer) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelPistol2});
  for (uint8_t later : {80, 0}) {
    SCOPED_TRACE(static_cast<int>(later));
    const auto start = std::chrono::steady_clock::now();
    RumbleChannel(200, 2.0f, 5);  // stop due at 100 ms real
    EXPECT_EQ(takeWrite(d, 1000), packet(1, 200));
    RumbleChannel(later, 0.0f, 5);
    EXPECT_TRUE(test::receivesExactly(d, {packet(1, later), packet(1, 0)}, 200));
    EXPECT_GE(test::realMsSince(start), 95);
  }
}

TEST(Commands, DeviceInBothRifleListsGetsTwoRumblesAndOneStop) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelRifleBolt, kChannelRifleButt});
  Rumble(90, 1.0f);
  EXPECT_TRUE(test::receivesExactly(d, {packet(1, 90), packet(1, 90), packet(1, 0)}, 200));
  // Each timed rumble advances it; the stop does not.
  EXPECT_EQ(d.record->rumbleGeneration(), 2);
}

TEST(Commands, DurationsWithoutMeaningStopAtOnceOrAreClamped) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  for (float seconds : {std::numeric_limits<float>::quiet_NaN(), -3.0f}) {
    SCOPED_TRACE(seconds);
    RumbleChannel(100, seconds, 7);
    EXPECT_TRUE(test::receivesExactly(d, {packet(1, 100), packet(1, 0)}));
  }
  // Far beyond any clock span: a timer that sleeps, no stop now.
  for (float seconds : {std::numeric_limits<float>::infinity(), 3.0e38f, 1.0e12f}) {
    SCOPED_TRACE(seconds);
    RumbleChannel(100, seconds, 7);
    EXPECT_TRUE(test::receivesExactly(d, {packet(1, 100)}, 100));
  }
}

TEST(Commands, SendErrorMarksOnlyThatDeviceAndTheOthersStillReceive) {
  CommandRig rig(kScale);
  SimDevice lost = rig.link("KestrabarVR lost", {kChannelGlobal});
  SimDevice kept = rig.link("KestrabarVR kept", {kChannelGlobal});
  ASSERT_EQ(KestrabarSimSetReachable(lost.id, false), 0);
  test::LogCapture log;

  RumbleChannel(60, 0.0f, 0);
  RumbleChannel(0, 0.0f, 0);

  EXPECT_FALSE(lost.record->linked());
  EXPECT_TRUE(kept.record->linked());
  EXPECT_EQ(takeAll(kept), (std::vector<Bytes>{packet(1, 60), packet(1, 0)}));
  EXPECT_EQ(log.count("Bluetooth : sent error to KestrabarVR lost.\n"), 1);
  // The second command skips the device silently.
  EXPECT_EQ(log.count("Bluetooth : sent successful to KestrabarVR kept.\n"), 2);
}

TEST(Commands, UnlinkedDeviceIsSkippedButTheCommandTimeIsStamped) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  rig.unlinked("KestrabarVR off", {kChannelVest});
  const int64_t before = test::BluetoothManagerPeer::lastCommandTime(m).load();
  test::LogCapture log;
  KickChannel(10, 7);
  EXPECT_GT(test::BluetoothManagerPeer::lastCommandTime(m).load(), before);
  EXPECT_FALSE(log.contains("sent"));
}

TEST(Commands, TestDeviceRumblesOneDeviceForOneSecond) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  SimDevice other = rig.link("KestrabarVR other", {kChannelVest});
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  TestDevice(reinterpret_cast<KestrabarDevice>(d.record));
  EXPECT_EQ(takeWrite(d, 1000), packet(protocol::kRumble, protocol::kGreetingPower));
  EXPECT_EQ(takeWrite(d, 1000), packet(1, 0));
  EXPECT_GE(test::realMsSince(start), 45);  // one simulated second
  EXPECT_TRUE(takeAll(other).empty());
  EXPECT_EQ(log.count("IsAlive : 1\n"), 1);
  EXPECT_FALSE(log.contains("Dll interface"));

  TestDevice(nullptr);  // nothing to send to
  EXPECT_TRUE(takeAll(d).empty());
}

TEST(Commands, TempoToKickPowerTable) {
  const struct {
    float seconds;
    int power;
  } table[] = {
      {0.03f, 0},
      {0.04f, 25},
      {0.05f, 51},
      {0.08f, 128},
      {0.1f, 179},
      {0.12f, 230},
      {0.129f, 253},
      {0.13f, 255},
      {-0.001f, 255},
      {0.0f, 0},
      {10.0f, 255},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 255},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // The same before and after initialisation.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : table) {
      EXPECT_EQ(TempoToKickPower(row.seconds), row.power) << row.seconds << " pass " << pass;
    }
    InitRifle();
  }
}

}  // namespace
}  // namespace kvr

// The trigger listener: which device it listens to, the lines it logs, one
// listener at a time, and how cancelling and lost devices end it.
#include "commands/trigger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands_rig.h"
#include "peers/device_registry_peer.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::CommandRig;
using test::SimDevice;

constexpr double kScale = 20.0;

void send(const SimDevice& d, const std::string& text) {
  ASSERT_EQ(KestrabarSimSend(d.id, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())),
            static_cast<int>(text.size()));
}

bool listenerCountBecomes(int n) {
  return test::waitFor([n] { return triggerListenerThreads() == n; }, 2000);
}

TEST(Trigger, LogsEveryCharacterAndTheLine) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelVest, kChannelGlobal});
  test::LogCapture log;
  initTrigger();
  EXPECT_TRUE(triggerListening());
  send(d, "AB\n");
  ASSERT_TRUE(test::waitFor([&] { return log.contains("Trigger2"); }));
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "Trigger : received char : A from KestrabarVR T\n"
            "Trigger : received char : B from KestrabarVR T\n"
            "Trigger : received char : \n from KestrabarVR T\n"
            "Trigger2 : received string : AB\n");
  // A zero byte ends a line too, and the listener goes on with the next one.
  send(d, std::string("C\0", 2));
  EXPECT_TRUE(test::waitFor([&] { return log.contains("Trigger2 : received string : C\n"); }));
  EXPECT_EQ(triggerListenerThreads(), 1);
}

TEST(Trigger, ListensToTheFirstDeviceInChannelOrder) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  SimDevice bolt = rig.link("KestrabarVR bolt", {});
  SimDevice vest = rig.link("KestrabarVR vest", {});
  SimDevice global = rig.link("KestrabarVR global", {});
  const struct {
    const char* name;
    std::vector<std::pair<int32_t, KestrabarVRDevice*>> layout;
    const char* expected;
  } cases[] = {
      {"bolt before vest",
       {{kChannelVest, vest.record},
        {kChannelRifleBolt, bolt.record},
        {kChannelGlobal, vest.record},
        {kChannelGlobal, bolt.record},
        {kChannelGlobal, global.record}},
       "bolt"},
      {"vest before global",
       {{kChannelGlobal, global.record},
        {kChannelVest, vest.record},
        {kChannelGlobal, vest.record}},
       "vest"},
      {"global only", {{kChannelGlobal, global.record}}, "global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t id : kCollectionOrder)
      test::DeviceRegistryPeer::replaceChannel(m.registry(), id, {});
    for (const auto& [id, record] : c.layout)
      test::DeviceRegistryPeer::placeInChannel(m.registry(), id, record);
    test::LogCapture log;
    initTrigger();
    ASSERT_TRUE(listenerCountBecomes(1));
    send(bolt, "bolt\n");
    send(vest, "vest\n");
    send(global, "global\n");
    const std::string expected = std::string("Trigger2 : received string : ") + c.expected + "\n";
    EXPECT_TRUE(test::waitFor([&] { return log.contains(expected); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.count("Trigger2"), 1);

    cancelTrigger();
    ASSERT_TRUE(listenerCountBecomes(0));
    // Bytes nobody read stay on the other links; take them off.
    for (const SimDevice* d : {&bolt, &vest, &global}) {
      uint8_t byte = 0;
      while (d->record->socket().recvByte(&byte, 0) == platform::RecvResult::kByte) {
      }
    }
  }
}

TEST(Trigger, NoDeviceStartsNothing) {
  CommandRig rig(kScale);
  initTrigger();
  EXPECT_FALSE(triggerListening());
  EXPECT_EQ(triggerListenerThreads(), 0);
}

TEST(Trigger, TwoStartsMakeOneListener) {
  CommandRig rig(kScale);
  rig.link("KestrabarVR T", {kChannelRifleButt, kChannelGlobal});
  initTrigger();
  initTrigger();
  // A start counts its listener before it returns: once the first listener
  // reads, a second one would be counted too.
  ASSERT_TRUE(test::waitFor([] { return triggerListenersReading() == 1; }));
  EXPECT_EQ(triggerListenerThreads(), 1);
}

TEST(Trigger, CancelEndsAWaitingListenerAndARestartListensAlone) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelRifleButt, kChannelGlobal});
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));

  const auto start = std::chrono::steady_clock::now();
  cancelTrigger();
  EXPECT_FALSE(triggerListening());
  ASSERT_TRUE(listenerCountBecomes(0));
  EXPECT_LT(test::realMsSince(start), 500);  // about one wait slice

  // Cancel and restart while the first listener waits in its receive: the
  // new one starts reading only once the old one has stopped, and takes
  // every byte.
  initTrigger();
  ASSERT_TRUE(test::waitFor([] { return triggerListenersReading() == 1; }));
  cancelTrigger();
  initTrigger();
  int most_reading = 0;
  for (int i = 0; i < 100; ++i) {
    most_reading = std::max(most_reading, triggerListenersReading());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(most_reading, 1);
  test::LogCapture log;
  send(d, "CD\n");
  EXPECT_TRUE(test::waitFor([&] { return log.contains("Trigger2 : received string : CD\n"); }))
      << log.text();
  EXPECT_TRUE(listenerCountBecomes(1));
}

TEST(Trigger, LostDeviceEndsTheListenerAndAllowsANewOne) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelRifleButt, kChannelGlobal});
  test::LogCapture log;
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  send(d, "half");
  ASSERT_EQ(KestrabarSimSetReachable(d.id, false), 0);
  ASSERT_TRUE(listenerCountBecomes(0));
  EXPECT_FALSE(triggerListening());
  EXPECT_EQ(log.count("Bluetooth : recv failed with error "), 1);
  EXPECT_FALSE(log.contains("Trigger2"));  // the partial line is dropped

  // The device comes back on a new link: the next start listens to it.
  ASSERT_EQ(KestrabarSimSetReachable(d.id, true), 0);
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  ASSERT_EQ(platform::sockConnect(socket, sim::kFirstAddress + d.id), 0);
  d.record->socket().replace(socket);
  d.record->setLinked(true);
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  send(d, "back\n");
  EXPECT_TRUE(test::waitFor([&] { return log.contains("Trigger2 : received string : back\n"); }));
}

TEST(Trigger, UnlinkedDeviceEndsTheListenerSilently) {
  CommandRig rig(kScale);
  rig.unlinked("KestrabarVR off", {kChannelGlobal});
  test::LogCapture log;
  initTrigger();
  EXPECT_TRUE(listenerCountBecomes(0));
  EXPECT_FALSE(triggerListening());
  EXPECT_EQ(test::withoutPipeLines(log.text()), "");
}

TEST(Trigger, LongLineIsLoggedInPieces) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelGlobal});
  // High bytes are logged as the characters of the same value (two UTF-8
  // bytes each), which also makes the first piece's message a long one.
  const std::string first(kTriggerLineUnits, '\xE9');
  const std::string rest(44, 'y');
  std::string first_logged;
  for (size_t i = 0; i < kTriggerLineUnits; ++i) first_logged += "\u00E9";
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  test::LogCapture log;
  send(d, first + rest + "\n");
  ASSERT_TRUE(test::waitFor([&] { return log.count("Trigger2") == 2; }));
  EXPECT_TRUE(log.contains("Trigger : received char : \u00E9 from KestrabarVR T\n"));
  EXPECT_TRUE(log.contains("Trigger2 : received string : " + first_logged + "\n"));
  EXPECT_TRUE(log.contains("Trigger2 : received string : " + rest + "\n"));
}

// A line of one or more whole pieces ends with its last piece: its line end
// makes no empty line of its own.
TEST(Trigger, LineOfWholePiecesLogsNoEmptyLine) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelGlobal});
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  for (size_t pieces : {1, 2}) {
    SCOPED_TRACE(pieces);
    test::LogCapture log;
    send(d, std::string(pieces * kTriggerLineUnits, 'x') + "\n" + "\n" + "Z\n");
    ASSERT_TRUE(test::waitFor([&] { return log.contains("Trigger2 : received string : Z\n"); }));
    // The pieces, the empty line the device did send, then Z.
    EXPECT_EQ(
        log.count("Trigger2 : received string : " + std::string(kTriggerLineUnits, 'x') + "\n"),
        static_cast<int>(pieces));
    EXPECT_EQ(log.count("Trigger2 : received string : \n"), 1);
  }
}

// A firmware answer that came after its limit is no trigger line.
TEST(Trigger, LateFirmwareAnswerIsNoTriggerLine) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR T", {kChannelGlobal});
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  EXPECT_EQ(TryFirmwareUpdate(reinterpret_cast<KestrabarDevice>(d.record), u"1.0", nullptr),
            nullptr);
  test::LogCapture log;
  send(d, "\xBDOK\nAB\n");
  ASSERT_TRUE(test::waitFor([&] { return log.contains("Trigger2"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "Trigger : received char : A from KestrabarVR T\n"
            "Trigger : received char : B from KestrabarVR T\n"
            "Trigger : received char : \n from KestrabarVR T\n"
            "Trigger2 : received string : AB\n");
}

TEST(Trigger, CancelWithoutDevicesStillEndsARunningListener) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  rig.link("KestrabarVR T", {kChannelGlobal});
  initTrigger();
  ASSERT_TRUE(listenerCountBecomes(1));
  test::DeviceRegistryPeer::replaceChannel(m.registry(), kChannelGlobal, {});
  cancelTrigger();
  EXPECT_FALSE(triggerListening());
  EXPECT_TRUE(listenerCountBecomes(0));
}

}  // namespace
}  // namespace kvr

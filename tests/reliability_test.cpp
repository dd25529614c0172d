// Faults found by the soak and the fuzzers, each kept as a regression test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "bluetooth/stop_timers.h"
#include "commands/firmware.h"
#include "commands_rig.h"
#include "lifecycle_support.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::CommandRig;
using test::packet;
using test::SimDevice;
using test::takeAll;

constexpr double kScale = 20.0;

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Rumbles of endless duration, each taken over by the next: one stop waits
// for the device, on the one timer thread that every stop shares; no rumble
// starts a thread, and no superseded stop is kept.
TEST(Reliability, TimedRumblesShareOneTimerThreadAndKeepOneStopPerDevice) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  RumbleChannel(90, 0.5f, 7);  // the timer thread runs from here on
  EXPECT_EQ(takeAll(d, 200), (std::vector<test::Bytes>{packet(1, 90), packet(1, 0)}));
  const int before = threadCount();

  for (int i = 0; i < 40; ++i) RumbleChannel(100, std::numeric_limits<float>::infinity(), 7);
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(waitingRumbleStops(), 1);
  EXPECT_EQ(takeAll(d).size(), 40u);  // the rumbles, and no stop
}

// A timed rumble owns the stop as soon as its packet is sent: an earlier
// timer that wakes before the new timer's thread has run must not end it.
TEST(Reliability, TimedRumbleOwnsTheStopWhenSent) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  for (int32_t i = 1; i <= 20; ++i) {
    RumbleChannel(100, 5.0f, 7);
    EXPECT_EQ(d.record->rumbleGeneration(), i);
  }
  RumbleChannel(100, 0.0f, 7);  // untimed: the last timer still ends it
  EXPECT_EQ(d.record->rumbleGeneration(), 20);
}

// A timer that is still the device's own sends its stop on time.
TEST(Reliability, SlicedStopTimerStillStops) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  RumbleChannel(90, 0.5f, 7);  // 25 ms real
  EXPECT_EQ(takeAll(d, 200), (std::vector<test::Bytes>{packet(1, 90), packet(1, 0)}));
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// A device that keeps sending battery bytes but never answers: each byte
// comes well inside the wait for one byte, so only a limit on the whole
// answer ends the call.
TEST(Reliability, FirmwareAnswerWaitEndsWhileBatteryBytesKeepComing) {
  CommandRig rig(kScale);
  SimDevice d = rig.link("KestrabarVR D", {kChannelVest});
  ASSERT_EQ(KestrabarSimSetBattery(d.id, 50), 0);  // a byte every 250 ms real
  uint8_t request[100] = {};

  std::atomic<bool> returned{false};
  std::atomic<int64_t> took_ms{-1};
  std::thread caller([&] {
    const auto start = std::chrono::steady_clock::now();
    char16_t* answer =
        TryFirmwareUpdate(reinterpret_cast<KestrabarDevice>(d.record), u"1.2", request);
    took_ms = test::realMsSince(start);
    returned = true;
    // No version answer: nothing more is sent and the result says so.
    EXPECT_EQ(answer, nullptr);
    std::free(answer);
  });
  const bool ended = test::waitFor([&] { return returned.load(); }, kAnswerWaitMs + 4000);
  if (!ended) KestrabarSimSetReachable(d.id, false);  // let the call end for the join
  caller.join();
  EXPECT_TRUE(ended) << "TryFirmwareUpdate still waiting";
  EXPECT_LT(took_ms.load(), kAnswerWaitMs + 2000);
  EXPECT_FALSE(d.record->input().replyClaimed());
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// Host threads calling ResearchOnce as fast as they can: passes run one at a
// time, so at most one waits, and the thread count stays put. A call after
// the flood still finds a device switched on meanwhile.
TEST(Reliability, ResearchOnceFloodKeepsOneWaitingPass) {
  test::setFastClock(20);
  test::LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  ASSERT_EQ(KestrabarSimSetReachable(id, false), 0);
  InitRifle();
  SetActive(false);
  // The manager's keep-alive and battery threads are up, and the quiet time
  // of construction has passed, so the calls below run passes.
  BluetoothManager* m = test::manager();
  ASSERT_TRUE(test::waitFor([m] {
    return test::BluetoothManagerPeer::workersAlive(*m) == 3 && test::quietTimePassed(*m);
  }));
  const int before = threadCount();

  std::atomic<bool> stop{false};
  std::atomic<int> peak{0};
  std::thread watch([&] {
    while (!stop) {
      peak = std::max(peak.load(), threadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> hosts;
  for (int t = 0; t < 8; ++t) {
    hosts.emplace_back([] {
      for (int i = 0; i < 300; ++i) {
        ResearchOnce();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  for (auto& host : hosts) host.join();
  stop = true;
  watch.join();
  // The hosts, the watcher, two one-off passes, and pass threads that are
  // done but still exiting (many on a loaded machine under a sanitizer);
  // a thread per call made hundreds.
  EXPECT_LE(peak.load(), before + 8 + 1 + 2 + 40);

  ASSERT_EQ(KestrabarSimSetReachable(id, true), 0);
  ResearchOnce();
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 8));
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// A linked device taken out of every list is still registered: the next
// pass finds the same record, with its link, and opens no second link.
TEST(Reliability, DeviceTakenOutOfEveryListKeepsItsRecordAndLink) {
  test::setFastClock(20);
  test::LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 12));
  BluetoothManager* m = test::manager();
  KestrabarVRDevice* record = test::recordNamed(m, u"KestrabarVR 0001");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(test::DeviceRegistryPeer::channelHolds(m->registry(), kChannelRifleButt,
                                                     record));  // auto-filled

  EXPECT_TRUE(RemoveFromChannel(2, "KestrabarVR 0001"));
  EXPECT_TRUE(RemoveFromChannel(0, "KestrabarVR 0001"));
  ASSERT_EQ(test::recordNamed(m, u"KestrabarVR 0001"), nullptr);
  const int links = KestrabarSimLinkCount(id);

  // The next pass registers it again.
  ASSERT_TRUE(test::waitSim([&] { return test::recordNamed(m, u"KestrabarVR 0001"); }, 15));
  EXPECT_EQ(test::recordNamed(m, u"KestrabarVR 0001"), record);
  EXPECT_TRUE(record->linked());
  // Another pass (the one that registered it may not have got to its link
  // yet): still the one link.
  const int seen = log.count("Bluetooth : KestrabarVR 0001 ever connected.\n");
  ASSERT_TRUE(test::waitSim(
      [&] { return log.count("Bluetooth : KestrabarVR 0001 ever connected.\n") >= seen + 2; }, 15));
  EXPECT_EQ(KestrabarSimLinkCount(id), links);
  EXPECT_EQ(m->registry().snapshot(kChannelGlobal).size(), 1u);
}

}  // namespace
}  // namespace kvr

namespace kvr {
namespace {

// A teardown (the companion taking the devices over) also closes the link of
// a device that is in no list at that moment.
TEST(Reliability, TeardownClosesTheLinkOfADeviceInNoList) {
  test::setFastClock(20);
  test::LogCapture log;
  const int id = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR 0001", 12));
  SetActive(false);  // no pass puts it back meanwhile
  BluetoothManager* m = test::manager();
  KestrabarVRDevice* record = test::recordNamed(m, u"KestrabarVR 0001");
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(RemoveFromChannel(2, "KestrabarVR 0001"));
  EXPECT_TRUE(RemoveFromChannel(0, "KestrabarVR 0001"));

  m->disconnectAll();
  EXPECT_FALSE(record->linked());
  const unsigned char byte = 7;
  EXPECT_EQ(KestrabarSimSend(id, &byte, 1), -1);  // the device has no link left
}

}  // namespace
}  // namespace kvr

// Faults found by the soak and the fuzzers, each kept as a regression test.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "commands_rig.h"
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

// Rumbles of endless duration, each taken over by the next: the stop timers
// that would send nothing end instead of holding a thread for 24 days each.
TEST(Reliability, SupersededAndUnlinkedStopTimersEnd) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  SimDevice d = rig.link("KestrabarVR D", {&m.m_vest});
  const int before = threadCount();

  for (int i = 0; i < 40; ++i) RumbleChannel(100, std::numeric_limits<float>::infinity(), 7);
  EXPECT_TRUE(test::waitFor([&] { return threadCount() <= before + 1; }, 2000))
      << threadCount() - before << " timer threads left";
  EXPECT_EQ(takeAll(d).size(), 40u);  // the rumbles, and no stop

  // The device's link fails: its last timer ends too.
  ASSERT_EQ(KestrabarSimSetReachable(d.id, false), 0);
  KickChannel(1, 7);
  EXPECT_FALSE(d.record->m_connected);
  EXPECT_TRUE(test::waitFor([&] { return threadCount() <= before; }, 2000))
      << threadCount() - before << " timer threads left";
}

// A timer that is still the device's own sends its stop on time.
TEST(Reliability, SlicedStopTimerStillStops) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  SimDevice d = rig.link("KestrabarVR D", {&m.m_vest});
  RumbleChannel(90, 0.5f, 7);  // 25 ms real
  EXPECT_EQ(takeAll(d, 200), (std::vector<test::Bytes>{packet(1, 90), packet(1, 0)}));
}

}  // namespace
}  // namespace kvr

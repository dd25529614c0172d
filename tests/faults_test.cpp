// No failure is permanent: every refused thread start, socket start-up and
// allocation the simulator injects leaves the library able to try again,
// and the next try works.
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "commands/trigger.h"
#include "commands_rig.h"
#include "lifecycle_support.h"
#include "peers/bluetooth_manager_peer.h"
#include "peers/device_registry_peer.h"
#include "pipe/pipe_manager.h"
#include "pipe_test_support.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

using test::CommandRig;
using test::packet;

constexpr double kScale = 20.0;

void usePrivatePipe() {
  const std::string pipe = "KestrabarVR_FaultTests_" + std::to_string(getpid());
  KestrabarSimSetPipeName(pipe.c_str());
}

// Each way the first initialisation can fail leaves the library as if it had
// not run; the next call initialises it.
TEST(Faults, FailedInitialisationLeavesTheLibraryUninitialised) {
  const struct {
    int kind;
    const char* line;
  } cases[] = {
      {KESTRABAR_SIM_FAIL_MANAGER_ALLOC, "Bluetooth : could not build a device manager\n"},
      {KESTRABAR_SIM_FAIL_THREAD_START, "Bluetooth : could not start the manager thread\n"},
      {KESTRABAR_SIM_FAIL_LINK_ALLOC, "Dll interface : could not build the companion link\n"},
  };
  KestrabarSimSetTimeScale(kScale);
  usePrivatePipe();
  test::LogCapture log;
  for (const auto& c : cases) {
    ASSERT_EQ(KestrabarSimFailNext(c.kind, 1), 0);
    InitRifle();
    EXPECT_FALSE(session::initialized()) << c.line;
    EXPECT_EQ(session::manager(), nullptr) << c.line;
    EXPECT_EQ(session::companionLink(), nullptr) << c.line;
    EXPECT_EQ(log.count(c.line), 1) << c.line;
    EXPECT_EQ(KestrabarSimFaultsLeft(c.kind), 0);
  }
  EXPECT_EQ(log.count("Dll interface : initialisation failed, call ignored\n"), 3);
  InitPistol();
  EXPECT_TRUE(session::initialized());
  ASSERT_NE(session::manager(), nullptr);
  EXPECT_EQ(test::DeviceRegistryPeer::channelOrder(session::manager()->registry()), kPistolOrder);
  EXPECT_NE(session::companionLink(), nullptr);
}

TEST(Faults, WatcherThatCannotStartFailsTheLinkAndFreesItsBuffers) {
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 1), 0);
  test::LogCapture log;
  EXPECT_THROW(PipeManager link(true), std::system_error);
  EXPECT_TRUE(log.contains("Pipe dll : could not start the pipe watcher\n"));
}

TEST(Faults, BadArgumentsOfTheControlAreRefused) {
  EXPECT_EQ(KestrabarSimFailNext(-1, 1), -1);
  EXPECT_EQ(KestrabarSimFailNext(6, 1), -1);
  EXPECT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, -1), -1);
  EXPECT_EQ(KestrabarSimFaultsLeft(99), -1);
}

// A refused socket start-up is tried again a search period later, and
// keep-alive and battery threads that could not start are started by the
// next cycle: the device is linked and pinged in the end.
TEST(Faults, SocketStartupAndWorkerThreadsAreTriedAgain) {
  KestrabarSimSetTimeScale(kScale);
  usePrivatePipe();
  const int id = KestrabarSimAddDevice("KestrabarVR F1", 0);
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_SOCKET_STARTUP, 2), 0);
  test::LogCapture log;
  InitRifle();
  ASSERT_TRUE(test::waitFor(
      [&] { return log.contains("Bluetooth : Dependencies init failed with error: 10091\n"); }));
  // The next start-up succeeds; the two worker threads after it do not.
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 2), 0);
  EXPECT_TRUE(
      test::waitSim([&] { return log.contains("Bluetooth : Dependencies loaded.\n"); }, 20));
  EXPECT_EQ(log.count("Bluetooth : Dependencies init failed with error: 10091\n"), 2);
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR F1", 20));
  EXPECT_EQ(log.count("Bluetooth : could not start a worker thread\n"), 2);
  EXPECT_TRUE(test::waitSim(
      [&] { return log.contains("Bluetooth : Successful ping sent to KestrabarVR F1"); }, 12));
  EXPECT_GE(KestrabarSimLinkCount(id), 1);
}

// A record that cannot be allocated stops that pass; the next pass
// registers the device. Walkers whose copy of the lists fails go on with
// their next cycle.
TEST(Faults, DiscoveryAndWalkersSurviveFailedAllocations) {
  KestrabarSimSetTimeScale(kScale);
  usePrivatePipe();
  KestrabarSimAddDevice("KestrabarVR F2", 0);
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_RECORD_ALLOC, 1), 0);
  test::LogCapture log;
  InitRifle();
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR F2", 20));
  EXPECT_EQ(log.count("Bluetooth : discovery pass stopped by an internal error\n"), 1);

  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_LIST_COPY, 4), 0);
  EXPECT_TRUE(
      test::waitSim([] { return KestrabarSimFaultsLeft(KESTRABAR_SIM_FAIL_LIST_COPY) == 0; }, 20));
  const std::string ping = "Bluetooth : Successful ping sent to KestrabarVR F2";
  const int pings = log.count(ping);
  EXPECT_TRUE(test::waitSim([&] { return log.count(ping) > pings; }, 5));
  EXPECT_GE(log.count("Bluetooth : keep-alive cycle stopped by an internal error\n") +
                log.count("Bluetooth : battery cycle stopped by an internal error\n"),
            1);
}

// ResearchOnce gives its pass count back when its thread cannot start, so
// passes keep running afterwards.
TEST(Faults, ResearchOnceThatCannotStartKeepsNoCount) {
  CommandRig rig(kScale);
  BluetoothManager& m = rig.manager();
  test::BluetoothManagerPeer::running(m) = true;
  test::LogCapture log;
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 3), 0);
  for (int i = 0; i < 3; ++i) ResearchOnce();
  EXPECT_EQ(log.count("Bluetooth : could not start a discovery pass\n"), 3);
  EXPECT_EQ(test::BluetoothManagerPeer::oneOffPasses(m).load(), 0);
  ResearchOnce();
  EXPECT_TRUE(
      test::waitFor([&] { return test::BluetoothManagerPeer::oneOffPasses(m).load() == 0; }));
  EXPECT_TRUE(test::waitFor([&] { return log.contains(test::kPassLine); }, 5000));
}

// The first timed rumble finds no timer thread: its stop waits, and the
// next timed rumble starts the thread and is stopped on time.
TEST(Faults, StopTimerThreadThatCannotStartIsStartedByTheNextRumble) {
  CommandRig rig(kScale);
  test::SimDevice d = rig.link("KestrabarVR F3", {kChannelVest});
  test::LogCapture log;
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 1), 0);
  RumbleChannel(90, 0.5f, 7);
  EXPECT_TRUE(log.contains("Bluetooth : could not start the rumble stop timer\n"));
  EXPECT_TRUE(test::receivesExactly(d, {packet(1, 90)}, 100));
  RumbleChannel(80, 0.5f, 7);
  EXPECT_TRUE(test::receivesExactly(d, {packet(1, 80), packet(1, 0)}, 100));
}

// The greeting's stop finds no timer thread and no timed rumble follows:
// the next manager cycle starts the thread, and the greeting still ends.
TEST(Faults, StopTimerThreadThatCannotStartIsStartedByTheNextManagerCycle) {
  KestrabarSimSetTimeScale(kScale);
  usePrivatePipe();
  test::LogCapture log;
  InitRifle();
  // After the first pass the manager's workers run: the next thread start
  // is the stop timer's, for the greeting of the device added now.
  ASSERT_TRUE(test::waitSim([&] { return log.contains(test::kPassLine); }, 20));
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 1), 0);
  const int id = KestrabarSimAddDevice("KestrabarVR F5", 0);
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR F5", 20));
  EXPECT_EQ(test::nextPacket(id, 5).bytes, packet(1, protocol::kGreetingPower));
  EXPECT_EQ(log.count("Bluetooth : could not start the rumble stop timer\n"), 1);
  const test::Write stop = test::nextPacket(id, 20);
  EXPECT_EQ(stop.bytes, packet(1, 0));
}

TEST(Faults, TriggerListenerThatCannotStartLeavesListeningOff) {
  CommandRig rig(kScale);
  rig.link("KestrabarVR F4", {kChannelGlobal});
  test::LogCapture log;
  ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_THREAD_START, 1), 0);
  initTrigger();
  EXPECT_TRUE(log.contains("Trigger : could not start the listener\n"));
  EXPECT_FALSE(triggerListening());
  EXPECT_EQ(triggerListenerThreads(), 0);
  initTrigger();
  EXPECT_TRUE(triggerListening());
  EXPECT_TRUE(test::waitFor([] { return triggerListenerThreads() == 1; }));
  cancelTrigger();
}

#ifdef KVR_COMPANION_PATH
// The companion closes the pipe while it holds the devices and no manager
// can be built for a while: the give-back is tried every cycle until one
// exists, and the device is linked again.
TEST(Faults, GiveBackIsRetriedUntilAManagerExists) {
  const std::string name = test::uniquePipeName();
  KestrabarSimSetTimeScale(10.0);
  ASSERT_EQ(KestrabarSimSetPipeName(name.c_str()), 0);
  const int id = KestrabarSimAddDevice("KestrabarVR F5", 0);
  test::LogCapture log;
  InitRifle();
  ASSERT_TRUE(test::waitLinked(log, "KestrabarVR F5", 20));
  {
    test::Companion companion(name, {"--close-after", "1", "--connections", "1"});
    ASSERT_TRUE(test::waitFor([] { return session::companionLink()->redirected(); }, 10000));
    ASSERT_EQ(KestrabarSimFailNext(KESTRABAR_SIM_FAIL_MANAGER_ALLOC, 2), 0);
    ASSERT_TRUE(
        test::waitFor([&] { return log.contains("Pipe dll : go back bluetooth\n"); }, 10000));
  }
  EXPECT_TRUE(test::waitFor([] { return session::manager() != nullptr; }, 10000));
  EXPECT_EQ(log.count("Bluetooth : could not build a device manager\n"), 2);
  EXPECT_GE(log.count("Pipe dll : no device manager yet, trying again\n"), 2);
  EXPECT_TRUE(test::waitLinked(log, "KestrabarVR F5", 20, 2));
  EXPECT_GE(KestrabarSimLinkCount(id), 2);
}
#endif

}  // namespace
}  // namespace kvr

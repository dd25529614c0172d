// While the companion application holds the devices there is no manager: the
// device exports that bypass the pipe do nothing beyond the "IsAlive" line.
#include <gtest/gtest.h>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "commands/trigger.h"
#include "commands_rig.h"
#include "pipe/pipe_manager.h"
#include "pipe_test_support.h"
#include "session/session.h"

namespace kvr {
namespace {

#ifdef KVR_COMPANION_PATH
TEST(CommandsRedirected, DeviceExportsDoNothingWithoutAManager) {
  const std::string name = test::uniquePipeName();
  KestrabarSimSetTimeScale(20.0);
  ASSERT_EQ(KestrabarSimSetPipeName(name.c_str()), 0);
  test::Companion companion(name, {});
  InitRifle();
  ASSERT_TRUE(test::waitFor([] { return session::companionLink()->redirected(); }));
  ASSERT_EQ(session::manager(), nullptr);

  // A record as a host may still hold from before the takeover.
  auto* device = reinterpret_cast<KestrabarDevice>(new KestrabarVRDevice(u"KestrabarVR old"));
  const uint8_t bytes[100] = {};
  test::LogCapture log;
  TestDevice(device);
  EXPECT_EQ(TryFirmwareUpdate(device, u"1.0", bytes), nullptr);
  StopUpdateMode(device);
  TrySendParam(device, bytes, 4);
  initTrigger();
  cancelTrigger();
  EXPECT_FALSE(triggerListening());
  EXPECT_EQ(triggerListenerThreads(), 0);
  EXPECT_EQ(test::withoutPipeLines(log.text()),
            "IsAlive : 0\nIsAlive : 0\nIsAlive : 0\nIsAlive : 0\n");
}
#endif

}  // namespace
}  // namespace kvr

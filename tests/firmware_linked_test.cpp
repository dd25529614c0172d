// Firmware requests to a device linked by discovery, while the manager's
// battery thread reads from the same socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "base/text.h"
#include "bluetooth/bluetooth_manager.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "test_support.h"

namespace kvr {
namespace {

// Adds one simulated device, initialises the library and waits until
// discovery has linked it; null when it was not linked within 10 s.
KestrabarVRDevice* initWithLinkedDevice(const char* pipe_prefix, const char* name, int* id) {
  KestrabarSimSetTimeScale(20.0);
  const std::string pipe = pipe_prefix + std::to_string(getpid());
  KestrabarSimSetPipeName(pipe.c_str());
  *id = KestrabarSimAddDevice(name, 0);
  InitRifle();
  BluetoothManager* m = session::manager();
  if (m == nullptr) return nullptr;
  KestrabarVRDevice* device = nullptr;
  test::waitFor(
      [&] {
        const auto all = m->registry().snapshot(kChannelGlobal);
        if (!all.empty() && all.front()->linked()) device = all.front();
        return device != nullptr;
      },
      10000);
  return device;
}

TEST(FirmwareLinked, BatteryThreadNeverTakesTheAnswer) {
  test::LogCapture log;
  int id = -1;
  KestrabarVRDevice* const device =
      initWithLinkedDevice("KestrabarVR_FirmwareLinked_", "KestrabarVR F", &id);
  ASSERT_NE(device, nullptr);

  // The device answers a little after each version request, as a real one
  // does, so a battery receive under way would be waiting for the answer
  // too.
  std::atomic<bool> done{false};
  std::thread answerer([&] {
    unsigned char write[128];
    while (!done) {
      const int n = KestrabarSimTakeWrite(id, write, sizeof write, 20);
      if (n == 3 && write[2] == protocol::kVersionRequest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const unsigned char answer[] = {protocol::kAnswerMarker, '3', '.', '1', '\n'};
        KestrabarSimSend(id, answer, sizeof answer);
      }
    }
  });
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Each request while the battery thread waits for this device's byte.
    ASSERT_TRUE(test::waitFor([&] { return device->input().batteryReceiving(); }, 3000));
    const auto start = std::chrono::steady_clock::now();
    char16_t* answer =
        TryFirmwareUpdate(reinterpret_cast<KestrabarDevice>(device), u"3.1", nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer[0], 0);
    std::free(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  done = true;
  answerer.join();
  EXPECT_EQ(log.count("Bluetooth : no firmware update required\n"), 10);
  EXPECT_EQ(device->battery(), 0);  // no answer byte was taken as a level
}

// The answer to a version request comes after its limit: its bytes (0xBD,
// "OK", line feed) were read as levels 100, 79, 75, 10 before the battery
// byte that follows.
TEST(FirmwareLinked, LateAnswerIsNotReadAsBatteryLevels) {
  int id = -1;
  KestrabarVRDevice* const device =
      initWithLinkedDevice("KestrabarVR_FirmwareLate_", "KestrabarVR L", &id);
  ASSERT_NE(device, nullptr);

  EXPECT_EQ(TryFirmwareUpdate(reinterpret_cast<KestrabarDevice>(device), u"1.4.2", nullptr),
            nullptr);
  const unsigned char late[] = {protocol::kAnswerMarker, 'O', 'K', '\n', 87};
  ASSERT_EQ(KestrabarSimSend(id, late, sizeof late), 5);
  std::vector<int> levels;
  test::waitFor(
      [&] {
        const int level = device->battery();
        if (level != 0 && (levels.empty() || levels.back() != level)) levels.push_back(level);
        return false;
      },
      1500);  // six battery cycles
  EXPECT_EQ(levels, std::vector<int>{87});
}

}  // namespace
}  // namespace kvr

// Set-up shared by the fuzz targets: the simulator with a few paired
// devices, initialised and with those devices registered by discovery.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"
#include "bluetooth/bluetooth_manager.h"
#include "session/session.h"

namespace kvr::fuzz {

// Device names of the simulator; one has a non-ASCII character.
inline constexpr const char* kDeviceNames[] = {"KestrabarVR 1", "KestrabarVR 2", "KestrabarVR 0003",
                                               "KestrabarVR \xC3\xA9"};
inline constexpr char16_t const* kDeviceNames16[] = {u"KestrabarVR 1", u"KestrabarVR 2",
                                                     u"KestrabarVR 0003", u"KestrabarVR \u00e9"};

inline BluetoothManager* simulatorWithDevices() {
  // The library logs every call; the fuzzer reports on standard error.
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);

  KestrabarSimSetTimeScale(50);
  for (const char* name : kDeviceNames) KestrabarSimAddDevice(name, 0);
  InitRifle();
  BluetoothManager* manager = session::manager();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager != nullptr && std::chrono::steady_clock::now() < deadline) {
    if (manager->registry().snapshot(kChannelGlobal).size() >= std::size(kDeviceNames))
      return manager;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "fuzz set-up: the simulated devices were not registered\n");
  std::abort();
}

}  // namespace kvr::fuzz

// Arbitrary bytes as the forced-device file: read into channel groups, the
// names pinned as a manager pins them, the simulated devices registered
// under those pins, and the pins taken out again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/text.h"
#include "channels/forced_device_file.h"
#include "fuzz_support.h"

namespace {
kvr::BluetoothManager* g_manager = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_manager = kvr::fuzz::simulatorWithDevices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  const kvr::ChannelGroups groups = kvr::parseForcedDevices(file);
  if (groups.empty()) __builtin_trap();

  int32_t channel = kvr::kChannelRifleButt;
  for (const auto& group : groups) {
    for (const auto& name : group) {
      if (!name.empty()) g_manager->registry().forceDevice(kvr::widenSigned(name).c_str(), channel);
    }
    ++channel;
  }
  for (const char16_t* name : kvr::fuzz::kDeviceNames16) g_manager->registry().registerDevice(name);
  for (const auto& group : groups) {
    for (const auto& name : group)
      g_manager->registry().forceDevice(kvr::widenSigned(name).c_str(), 0);
  }
  return 0;
}

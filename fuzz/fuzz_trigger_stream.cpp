// Arbitrary bytes as a device's trigger stream: the listener reads them all,
// logs its lines and ends when the link does, clearing the listening flag.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "commands/trigger.h"
#include "device_stream.h"
#include "peers/device_registry_peer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvr::fuzz::DeviceStream& s = kvr::fuzz::startDeviceStream();
  // The listener goes to the first device of the first non-empty list.
  kvr::test::DeviceRegistryPeer::placeInChannel(s.manager->registry(), kvr::kChannelRifleButt,
                                                s.record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvr::fuzz::DeviceStream& s = kvr::fuzz::deviceStream();
  kvr::fuzz::playStream(s, data, size);
  initTrigger();
  // The link has ended: the listener must end by itself, soon (it may have
  // ended already).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (kvr::triggerListenerThreads() > 0 || kvr::triggerListening()) {
    if (std::chrono::steady_clock::now() > deadline) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return 0;
}

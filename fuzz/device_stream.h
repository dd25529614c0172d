// Set-up shared by the fuzz targets that play a device's byte stream: the
// simulator with one device that discovery passes over (its name lacks the
// system's prefix), a manager whose workers are stopped, and one record
// linked to the device afresh for every input.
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
#include "peers/bluetooth_manager_peer.h"
#include "platform/sim/sim_state.h"
#include "platform/sockets.h"
#include "session/session.h"

namespace kvr::fuzz {

// The longest stream played per input; the link's buffer takes it whole.
constexpr size_t kMaxStreamBytes = 4096;

struct DeviceStream {
  BluetoothManager* manager = nullptr;
  KestrabarVRDevice* record = nullptr;
  int id = -1;
};

inline DeviceStream& deviceStream() {
  static auto* const stream = new DeviceStream;
  return *stream;
}

inline DeviceStream& startDeviceStream() {
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 1);

  DeviceStream& s = deviceStream();
  KestrabarSimSetTimeScale(50);
  s.id = KestrabarSimAddDevice("Fuzzed device", 0);
  InitRifle();
  s.manager = session::manager();
  if (s.id < 0 || s.manager == nullptr) {
    std::fprintf(stderr, "fuzz set-up: no simulator\n");
    std::abort();
  }
  // No worker may read the record's bytes: the manager's threads end.
  SetActive(false);
  kvr::test::BluetoothManagerPeer::running(*s.manager) = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.record = new KestrabarVRDevice(u"KestrabarVR Fuzzed");
  return s;
}

// Links the record to the device, lets the device send `data` and then drop
// the link, so a reader gets every byte and then the end of the link.
inline void playStream(DeviceStream& s, const uint8_t* data, size_t size) {
  KestrabarSimSetReachable(s.id, true);
  const platform::SocketHandle socket = platform::sockOpenRfcomm();
  if (socket == platform::kInvalidSocket ||
      platform::sockConnect(socket, sim::kFirstAddress + static_cast<uint64_t>(s.id)) != 0) {
    std::fprintf(stderr, "fuzz: the simulated link failed\n");
    std::abort();
  }
  s.record->socket().replace(socket);
  s.record->setLinked(true);
  if (size > kMaxStreamBytes) size = kMaxStreamBytes;
  if (size > 0 && KestrabarSimSend(s.id, data, static_cast<int>(size)) != static_cast<int>(size)) {
    std::fprintf(stderr, "fuzz: the simulated device could not send\n");
    std::abort();
  }
  KestrabarSimSetReachable(s.id, false);
}

}  // namespace kvr::fuzz

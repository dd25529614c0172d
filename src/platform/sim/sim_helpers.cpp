// Test helpers of the simulator build: wait until the library has linked a
// device, take its writes without the keep-alive bytes, and decode command
// packets. Built on the same state as the control exports; safe from any
// thread, no exception leaves them.
#include <algorithm>
#include <chrono>

#include "KestrabarVR_Sim.h"
#include "platform/clock.h"
#include "platform/sim/sim_state.h"
#include "protocol/protocol.h"

namespace {

using kvr::MutexLock;
using kvr::sim::Device;
using kvr::sim::State;

using kvr::protocol::kCommandPrefix;
constexpr uint8_t kKeepAlive = kvr::protocol::kPingByte;
constexpr size_t kCommandLength = kvr::protocol::kCommandPacketBytes;
// The public kind numbers are the wire's.
static_assert(KESTRABAR_SIM_KICK == kvr::protocol::kKick);
static_assert(KESTRABAR_SIM_RUMBLE == kvr::protocol::kRumble);
// Link changes wake no one: waits for a link look again this often.
constexpr int64_t kLinkPollIntervalMs = 2;

// Real milliseconds, whatever the scale of the library's clock.
int64_t deadlineAfter(int timeout_ms) {
  return kvr::platform::realClockMs() + (timeout_ms > 0 ? timeout_ms : 0);
}

bool isKeepAlive(const std::vector<uint8_t>& write) {
  return write.size() == 1 && write[0] == kKeepAlive;
}

bool decode(const uint8_t* bytes, size_t length, KestrabarSimCommand* command) {
  if (length != kCommandLength || bytes[0] != kCommandPrefix[0] || bytes[1] != kCommandPrefix[1] ||
      (bytes[2] != kvr::protocol::kKick && bytes[2] != kvr::protocol::kRumble)) {
    return false;
  }
  command->kind = bytes[2];
  command->power = bytes[3];
  return true;
}

// True when the device's newest open link has carried a send of the library.
bool linked(State& s, const Device& device) KVR_REQUIRES(s.mutex) {
  const kvr::sim::Link* link = kvr::sim::currentLink(s, device);
  return link != nullptr && link->writes > 0;
}

// Waits up to `timeout_ms` for a write that is not a keep-alive byte at the
// front of device `id`'s queue, dropping the keep-alive bytes ahead of it,
// then hands the device to `take` with the lock held. -2 for a bad id, -1 on
// time-out, else what `take` returns. The wait releases the lock; the device
// stays valid, devices are never freed.
template <typename Take>
int takeNonKeepAlive(int id, int timeout_ms, Take&& take) {
  return kvr::sim::guarded(-2, [&] {
    const auto deadline = deadlineAfter(timeout_ms);
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -2;
    auto dropKeepAlives = [&] {
      auto& writes = device->writes;
      while (!writes.empty() && isKeepAlive(writes.front())) writes.pop_front();
      return !writes.empty();
    };
    while (!dropKeepAlives()) {
      const int64_t left_ms = deadline - kvr::platform::realClockMs();
      if (left_ms <= 0) return -1;
      s.written.wait_for(s.mutex, std::chrono::milliseconds(left_ms));
    }
    return take(*device);
  });
}

}  // namespace

extern "C" {

KESTRABARVR_API int KestrabarSimWaitLinked(int id, int timeout_ms) {
  return kvr::sim::guarded(-2, [&] {
    const auto deadline = deadlineAfter(timeout_ms);
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    const Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -2;
    while (!linked(s, *device)) {
      const int64_t left_ms = deadline - kvr::platform::realClockMs();
      if (left_ms <= 0) return -1;
      // Every send wakes this wait; the poll interval covers links that
      // change without a send.
      s.written.wait_for(s.mutex,
                         std::chrono::milliseconds(std::min(left_ms, kLinkPollIntervalMs)));
    }
    return 0;
  });
}

KESTRABARVR_API int KestrabarSimTakeNonKeepAliveWrite(int id, unsigned char* buffer, int capacity,
                                                      int timeout_ms) {
  return takeNonKeepAlive(id, timeout_ms, [&](Device& device) {
    return kvr::sim::takeFrontWrite(device, buffer, capacity);
  });
}

KESTRABARVR_API int KestrabarSimDecodeCommand(const unsigned char* bytes, int length,
                                              KestrabarSimCommand* command) {
  if (bytes == nullptr || command == nullptr || length < 0) return -1;
  return decode(bytes, static_cast<size_t>(length), command) ? 0 : -1;
}

KESTRABARVR_API int KestrabarSimTakeCommand(int id, KestrabarSimCommand* command, int timeout_ms) {
  if (command == nullptr) return -2;
  return takeNonKeepAlive(id, timeout_ms, [&](Device& device) {
    const std::vector<uint8_t>& write = device.writes.front();
    if (!decode(write.data(), write.size(), command)) return -3;
    device.writes.pop_front();
    return 0;
  });
}

}  // extern "C"

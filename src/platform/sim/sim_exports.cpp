// The KestrabarSim* control exports: tests and hosts without hardware play
// the simulated devices through them. Each is safe from any thread and before
// the library is initialised; no exception leaves them.
#include <chrono>

#include "KestrabarVR_Sim.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/sim/sim_state.h"

namespace {

using kvr::MutexLock;
using kvr::sim::Device;
using kvr::sim::guarded;
using kvr::sim::State;

}  // namespace

extern "C" {

// The factor bends only the library's clock, which paces the battery reports; the timeout of
// KestrabarSimTakeWrite is measured with realClockMs and stays in real milliseconds.
KESTRABARVR_API void KestrabarSimSetTimeScale(double factor) {
  kvr::platform::clockSetScale(factor);
}

// Lowering the count removes no device: searches skip those whose radio index is at or above it,
// so a count of 1 hides a device on radio 1 until the count is raised again. A radio enumeration
// already open keeps the count it started with.
KESTRABARVR_API int KestrabarSimSetRadioCount(int count) {
  if (count < 0 || count > kvr::sim::kMaxRadios) return -1;
  State& s = kvr::sim::state();
  MutexLock lock(s.mutex);
  s.radio_count = count;
  return 0;
}

KESTRABARVR_API int KestrabarSimAddDevice(const char* name, int radio) {
  // The radio is checked against kMaxRadios, not the current radio_count, so devices can be added
  // before their radio is switched on.
  if (name == nullptr || radio < 0 || radio >= kvr::sim::kMaxRadios) return -1;
  return guarded(-1, [&] {
    std::u16string wide = kvr::fromUtf8(name);
    if (wide.size() > kvr::sim::kMaxNameUnits) return -1;
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    // The radio has it paired already (a game's test run again after a
    // shutdown): the same device, under its id, as if it were new.
    for (Device* known : s.devices) {
      // Both radio and name must match; the same name on another radio makes a separate device.
      if (known->radio != radio || known->name != wide) continue;
      // link_count is not reset here, so a test that reuses a device should compare against a
      // count taken beforehand.
      known->reachable = true;
      known->authenticated = true;
      known->battery = -1;
      known->has_firmware = false;
      known->firmware.clear();
      known->writes.clear();
      return known->id;
    }
    auto* device = new Device;
    device->radio = radio;
    device->name = std::move(wide);
    // The id is the list's size before the push, so the third device gets id 2 and address
    // kFirstAddress + 2.
    device->id = static_cast<int>(s.devices.size());
    device->address = kvr::sim::kFirstAddress + static_cast<uint64_t>(device->id);
    s.devices.push_back(device);
    return device->id;
  });
}

KESTRABARVR_API int KestrabarSimSetReachable(int id, bool reachable) {
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -1;
    device->reachable = reachable;
    // Done under the same lock as the flag, so no sockConnect can link the device between the two
    // steps.
    if (!reachable) kvr::sim::cutLinks(s, *device);
    return 0;
  });
}

KESTRABARVR_API int KestrabarSimSetAuthenticated(int id, bool authenticated) {
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -1;
    device->authenticated = authenticated;
    return 0;
  });
}

KESTRABARVR_API int KestrabarSimSetBattery(int id, int level) {
  // A level travels as one byte, hence the limit of 255; -1 makes the worker skip the device.
  if (level < -1 || level > 255) return -1;
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -1;
    device->battery = level;
    // The lock held here also guards the worker's started flag, so repeated calls start one
    // thread.
    if (level >= 0) kvr::sim::startBatteryWorker(s);
    return 0;
  });
}

KESTRABARVR_API int KestrabarSimSetFirmware(int id, const char* version) {
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -1;
    // Null means no firmware, while an empty string counts as firmware with empty text.
    device->has_firmware = version != nullptr;
    device->firmware = version != nullptr ? version : "";
    return 0;
  });
}

KESTRABARVR_API int KestrabarSimSend(int id, const unsigned char* bytes, int length) {
  if (length < 0 || (bytes == nullptr && length > 0)) return -1;
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -1;
    const int fd = kvr::sim::currentDeviceFd(s, *device);
    if (fd < 0) return -1;
    // Never blocks under the lock: bytes the link cannot take now fail the call.
    if (!kvr::sim::writeDeviceEnd(fd, bytes, static_cast<size_t>(length))) return -1;
    return length;
  });
}

KESTRABARVR_API int KestrabarSimTakeWrite(int id, unsigned char* buffer, int capacity,
                                          int timeout_ms) {
  return guarded(-2, [&] {
    State& s = kvr::sim::state();
    // Fixed before the lock is taken, so waiting for the lock uses up the timeout too. With 50 ms,
    // a wake-up after 20 ms for another device's write leaves 30 ms to wait.
    const int64_t deadline_ms = kvr::platform::realClockMs() + (timeout_ms > 0 ? timeout_ms : 0);
    MutexLock lock(s.mutex);
    Device* device = kvr::sim::findDevice(s, id);
    if (device == nullptr) return -2;
    // The wait releases the lock; `device` stays valid, devices are never freed.
    while (device->writes.empty()) {
      const int64_t left_ms = deadline_ms - kvr::platform::realClockMs();
      // Tested only once the queue is found empty, so a timeout of zero or less still returns a
      // write already queued.
      if (left_ms <= 0) return -1;
      s.written.wait_for(s.mutex, std::chrono::milliseconds(left_ms));
    }
    return kvr::sim::takeFrontWrite(*device, buffer, capacity);
  });
}

KESTRABARVR_API int KestrabarSimLinkCount(int id) {
  return guarded(-1, [&] {
    State& s = kvr::sim::state();
    MutexLock lock(s.mutex);
    const Device* device = kvr::sim::findDevice(s, id);
    // sockConnect adds one per successful connection and sockClose subtracts nothing, so this is a
    // running total rather than the links open now.
    return device != nullptr ? device->link_count : -1;
  });
}

KESTRABARVR_API int KestrabarSimSetPipeName(const char* name) {
  return guarded(-1, [&] { return kvr::platform::pipeSetCompanionName(name) ? 0 : -1; });
}

}  // extern "C"

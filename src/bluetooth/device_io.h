// Device I/O of one manager: one command packet to one device, a command to
// every device of a list, raw bytes, and the stop of a timed rumble
// (stop_timers.h sends it when it is due). Reads the lists through the
// registry, which it copies from under the registry's lock; sends with no
// lock held.
#pragma once

#include <cstdint>

#include "bluetooth/device_registry.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "bluetooth/manager_state.h"
#include "bluetooth/stop_timers.h"

namespace kvr {

class DeviceIo {
 public:
  DeviceIo(const DeviceRegistry& registry, ManagerState& state)
      : m_registry(registry), m_state(state) {}
  DeviceIo(const DeviceIo&) = delete;
  DeviceIo& operator=(const DeviceIo&) = delete;

  // One command to every device of the list of `channel` (0 or 2..7);
  // false, and nothing sent, for any other id.
  bool sendToChannel(uint8_t kind, uint8_t power, float seconds, int32_t channel);
  // One command packet to `device` if it is linked; every call stamps the
  // command time that keeps discovery away. A failed send unlinks it.
  void sendCommand(uint8_t kind, uint8_t power, float seconds, KestrabarVRDevice* device);
  // `length` bytes as they are; the bytes sent, or -1 (not linked, bad
  // buffer, failed send).
  int32_t sendRaw(KestrabarVRDevice* device, const uint8_t* bytes, int32_t length);
  // A timed rumble's stop, when it is due: sent if `generation` (the
  // device's rumble generation that the rumble took when it was sent) is
  // still the device's, that is when no later timed rumble was sent to the
  // device (an untimed one does not move it).
  void stopRumbleIfCurrent(KestrabarVRDevice* device, int32_t generation);

 private:
  const DeviceRegistry& m_registry;
  ManagerState& m_state;
};

}  // namespace kvr

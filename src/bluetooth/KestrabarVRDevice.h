// The record of one device. Records are created by registration, handed to
// the host as opaque pointers and never destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bluetooth/DeviceSocket.h"
#include "platform/bluetooth.h"

namespace kvr {

constexpr int kNameUnits = platform::kBtNameUnits;  // 247 units and a terminator

class KestrabarVRDevice {
 public:
  explicit KestrabarVRDevice(const char16_t* name);
  KestrabarVRDevice(const KestrabarVRDevice&) = delete;
  KestrabarVRDevice& operator=(const KestrabarVRDevice&) = delete;

  // Fails as the system would when the simulator injects a fault.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  DeviceSocket m_socket;
  std::atomic<uint8_t> m_battery{0};
  std::atomic<bool> m_connected{false};
  char16_t m_name[kNameUnits] = {};  // set once by the constructor
  std::atomic<int32_t> m_rumble_generation{0};
  std::atomic<bool> m_reading_reply{false};
  // Set while the battery thread waits for this device's byte. A reply
  // reader sets m_reading_reply and then waits for this to clear before it
  // sends its request, so the battery thread never takes an answer's bytes.
  std::atomic<bool> m_battery_receiving{false};
};

}  // namespace kvr

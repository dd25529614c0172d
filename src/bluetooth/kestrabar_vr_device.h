// The record of one device. Records are created by registration, handed to
// the host as opaque pointers and never destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "bluetooth/device_input.h"
#include "bluetooth/device_socket.h"
#include "platform/bluetooth.h"
#include "protocol/channel_model.h"

namespace kvr {

namespace test {
struct KestrabarVRDevicePeer;
}

class KestrabarVRDevice {
 public:
  explicit KestrabarVRDevice(const char16_t* name);
  KestrabarVRDevice(const KestrabarVRDevice&) = delete;
  KestrabarVRDevice& operator=(const KestrabarVRDevice&) = delete;

  // Fails as the system would when the simulator injects a fault.
  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;

  // The name it was registered under; fixed for the record's life.
  const char16_t* name() const { return m_name; }

  // The link: whether the device is linked now. takeLink() unlinks it and
  // says whether it was linked (one caller wins a race to unlink).
  bool linked() const { return m_connected.load(); }
  void setLinked(bool linked) { m_connected = linked; }
  bool takeLink() { return m_connected.exchange(false); }

  // The socket and who reads from it (the reply reader or the battery
  // walk); each guards itself.
  DeviceSocket& socket() { return m_socket; }
  const DeviceSocket& socket() const { return m_socket; }
  DeviceInput& input() { return m_input; }
  // Sends on the socket; a failed send unlinks the device (DeviceSocket).
  int sendOrUnlink(const void* bytes, int length) {
    return m_socket.sendOrUnlink(bytes, length, m_connected);
  }

  // The battery level last read (0 until one was), and whether one was read
  // since the device was last linked.
  uint8_t battery() const { return m_battery.load(); }
  void setBattery(uint8_t level) { m_battery = level; }
  // Takes a level the battery walk read; returns the level before.
  // The level is stored before the flag, so a reader that sees the flag
  // sees the level.
  uint8_t takeBatteryReading(uint8_t level) {
    const uint8_t before = m_battery.exchange(level);
    m_battery_read = true;
    return before;
  }
  bool batteryRead() const { return m_battery_read.load(); }

  // The rumble generation: a timed rumble takes the next one, and its stop
  // is sent only while the generation is still the one it took.
  int32_t rumbleGeneration() const { return m_rumble_generation.load(); }
  int32_t nextRumbleGeneration() { return ++m_rumble_generation; }

 private:
  friend struct test::KestrabarVRDevicePeer;
  friend void reportLinkChange(KestrabarVRDevice* device);
  friend void listForProcessExit(KestrabarVRDevice* device);
  friend void stopDevicesAtExit(bool others_gone);

  DeviceSocket m_socket;
  std::atomic<uint8_t> m_battery{0};
  std::atomic<bool> m_connected{false};
  char16_t m_name[kDeviceNameUnits] = {};  // set once by the constructor
  std::atomic<int32_t> m_rumble_generation{0};
  // Who takes the incoming bytes: the reply reader or the battery walk.
  DeviceInput m_input;

  // What the host was last told of the link (events and the device
  // snapshot): reportLinkChange() compares it with m_connected.
  std::atomic<bool> m_link_reported{false};
  // A battery byte was read since the device was last linked.
  std::atomic<bool> m_battery_read{false};
  // Serialises reportLinkChange(), so the events of one device keep their
  // order; held only to compare, set and queue the event.
  std::mutex m_link_event_lock;
  // The next record in the process-wide list of every record, which the
  // exit of the process walks without taking a lock.
  KestrabarVRDevice* m_next_record = nullptr;
};

// Adds a new record to the process-wide list of records, which takes no
// lock: the exit of the process walks it where no lock may be taken.
void listForProcessExit(KestrabarVRDevice* device);

// The exit of the process: every linked device gets the rumble stop as its
// last packet, so none rumbles on while nobody drives it. With
// `others_gone` (Windows, at process termination) it uses no lock at all.
void stopDevicesAtExit(bool others_gone);

// Tells the host of a change of the device's link, if there was one since
// it was last told: a linked or unlinked event, and a state event if the
// library's state changed with it. Called after every place that may link or
// unlink a device, with no lock of the library held.
void reportLinkChange(KestrabarVRDevice* device);

// Logs "recv failed" (or "recv timed out") for a receive from the device
// that ended without a byte; error code 0 when the link ended without one.
// For the readers of a device's answers and lines.
void logReceiveFailure(const KestrabarVRDevice& device, platform::RecvResult result);

}  // namespace kvr

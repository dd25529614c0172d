/*
 * Creates device records and turns changes of their link flag into events. A caller changes the
 * flag first and then calls reportLinkChange, which compares it with the state last reported, so a
 * call without a change posts nothing.
 */
#include "bluetooth/device_record.h"

#include <new>

#include "base/events.h"
#include "base/text.h"
#include "bluetooth/process_lifetime.h"
#include "log/log.h"
#include "platform/faults.h"

namespace kvr {

void* KestrabarVRDevice::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kDeviceRecordAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void KestrabarVRDevice::operator delete(void* block) noexcept { ::operator delete(block); }

KestrabarVRDevice::KestrabarVRDevice(const char16_t* name) {
  keepForProcessLife(this);
  if (name != nullptr) utf16CopyLimited(m_name, name, kNameUnits);
  listForProcessExit(this);
}

void reportLinkChange(KestrabarVRDevice* device) {
  if (device == nullptr) return;
  bool changed = false;
  {
    // Held across the post, so two threads reporting on the same record can't post its linked and
    // unlinked events out of order.
    std::lock_guard<std::mutex> hold(device->m_link_event_lock);
    const bool linked = device->m_connected.load();
    if (device->m_link_reported.exchange(linked) != linked) {
      if (linked) device->m_battery_read = false;
      events::post(linked ? events::kLinked : events::kUnlinked, device->m_name);
      changed = true;
    }
  }
  if (changed) events::stateMayHaveChanged();
}

void logReceiveFailure(const KestrabarVRDevice& device, platform::RecvResult result) {
  if (result == platform::RecvResult::kTimeout) {
    logWide(LogLevel::kWarning, u"Bluetooth : recv timed out from %s.\n", device.m_name);
    return;
  }
  // Only kError has a code behind it, and that is kept per thread, so this must run on the thread
  // whose receive failed; a closed link logs 0.
  const int code = result == platform::RecvResult::kError ? DeviceSocket::lastError() : 0;
  logWide(LogLevel::kWarning, u"Bluetooth : recv failed with error %d from %s.\n", code,
          device.m_name);
}

}  // namespace kvr

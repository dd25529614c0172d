/*
 * Device records join a process-wide linked list as they are constructed and are not taken off it,
 * so the exit of the process can walk it without a lock. Link changes reach the host by comparing
 * the present link with the one last reported.
 */
#include "bluetooth/kestrabar_vr_device.h"

#include <atomic>
#include <new>

#include "base/events.h"
#include "base/text.h"
#include "bluetooth/process_lifetime.h"
#include "log/log.h"
#include "platform/faults.h"
#include "protocol/protocol.h"

namespace kvr {

void* KestrabarVRDevice::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kDeviceRecordAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void KestrabarVRDevice::operator delete(void* block) noexcept { ::operator delete(block); }

KestrabarVRDevice::KestrabarVRDevice(const char16_t* name) {
  keepForProcessLife(this);
  if (name != nullptr) utf16CopyLimited(m_name, name, kDeviceNameUnits);
  // Comes last: the exit walk can reach the record from here on, so its name must be set and
  // nothing after this may throw and free it.
  listForProcessExit(this);
}

namespace {

std::atomic<KestrabarVRDevice*> g_records{nullptr};

}  // namespace

void listForProcessExit(KestrabarVRDevice* device) {
  device->m_next_record = g_records.load();
  // A failed exchange writes the current head into m_next_record, so each retry links to the
  // newest record.
  while (!g_records.compare_exchange_weak(device->m_next_record, device)) {
  }
}

void stopDevicesAtExit(bool others_gone) {
  const auto stop = protocol::commandPacket(protocol::kRumble, 0);
  for (KestrabarVRDevice* device = g_records.load(); device != nullptr;
       device = device->m_next_record) {
    // Clears the link as it tests it, so a record already unlinked gets no packet.
    if (!device->takeLink()) continue;
    if (others_gone) {
      device->socket().sendAtTermination(stop.data(), static_cast<int>(stop.size()));
    } else {
      device->socket().sendLast(stop.data(), static_cast<int>(stop.size()));
    }
  }
}

void reportLinkChange(KestrabarVRDevice* device) {
  if (device == nullptr) return;
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(device->m_link_event_lock);
    const bool linked = device->linked();
    // A link lost and regained between two calls compares true with true and posts nothing.
    if (device->m_link_reported.exchange(linked) != linked) {
      if (linked) device->m_battery_read = false;
      events::post(linked ? events::kLinked : events::kUnlinked, device->name());
      changed = true;
    }
  }
  if (changed) events::stateMayHaveChanged();
}

void logReceiveFailure(const KestrabarVRDevice& device, platform::RecvResult result) {
  if (result == platform::RecvResult::kTimeout) {
    logWide(LogLevel::kWarning, u"Bluetooth : recv timed out from %s.\n", device.name());
    return;
  }
  // The code is kept per thread, so this must run on the thread whose receive failed.
  const int code = result == platform::RecvResult::kError ? DeviceSocket::lastError() : 0;
  logWide(LogLevel::kWarning, u"Bluetooth : recv failed with error %d from %s.\n", code,
          device.name());
}

}  // namespace kvr

#include "bluetooth/process_lifetime.h"

#include <atomic>
#include <vector>

#include "base/mutex.h"
#include "bluetooth/device_record.h"
#include "protocol/protocol.h"

namespace kvr {

void keepForProcessLife(const void* object) {
  // Allocated once and never freed, like what they hold.
  static Mutex* const lock = new Mutex;
  static auto* const kept = new std::vector<const void*>;
  MutexLock hold(*lock);
  kept->push_back(object);
}

namespace {

std::atomic<KestrabarVRDevice*> g_records{nullptr};

}  // namespace

void listForProcessExit(KestrabarVRDevice* device) {
  device->m_next_record = g_records.load();
  while (!g_records.compare_exchange_weak(device->m_next_record, device)) {
  }
}

void stopDevicesAtExit(bool others_gone) {
  const auto stop = protocol::commandPacket(protocol::kRumble, 0);
  for (KestrabarVRDevice* device = g_records.load(); device != nullptr;
       device = device->m_next_record) {
    if (!device->m_connected.exchange(false)) continue;
    if (others_gone) {
      device->m_socket.sendAtTermination(stop.data(), static_cast<int>(stop.size()));
    } else {
      device->m_socket.sendLast(stop.data(), static_cast<int>(stop.size()));
    }
  }
}

}  // namespace kvr

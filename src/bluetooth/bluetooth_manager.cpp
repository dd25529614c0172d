#include "bluetooth/bluetooth_manager.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "base/text.h"
#include "bluetooth/process_lifetime.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/sockets.h"
#include "platform/thread.h"

namespace kvr {

void* BluetoothManager::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kManagerAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void BluetoothManager::operator delete(void* block) noexcept { ::operator delete(block); }

BluetoothManager::BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups) {
  logNarrow(LogLevel::kInfo, "new BluetoothManager\n");
  m_forced_groups = groups;

  // Pin every named device of the forced-device groups; group k is channel
  // id k + 2, so groups past the sixth get ids that place nothing.
  int32_t channel = kChannelRifleButt;
  for (const auto& group : m_forced_groups) {
    for (const auto& name : group) {
      if (name.empty()) continue;
      m_auto_filling = false;
      std::u16string wide = widenSigned(name);
      forceDevice(wide.c_str(), channel);
    }
    ++channel;
  }

  m_last_command_time = platform::clockNowNs();

  for (size_t i = 0; i < order.size(); ++i) {
    m_channel_order[i] = order[i];
    m_fill_slots[i] = isAssignableChannel(order[i]) ? order[i] : kNoFillSlot;
  }

  m_channels = {&m_rifle_butt, &m_rifle_bolt, &m_pistol1,       &m_pistol2,
                &m_other,      &m_vest,       &m_global_channel};

  // Without its thread the manager would never find a device: the
  // construction fails instead, and the caller tries again later.
  if (platform::faultInjected(platform::Fault::kThreadStart)) {
    logNarrow(LogLevel::kWarning, "Bluetooth : could not start the manager thread\n");
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  platform::threadStarting();
  m_workers_alive = 1;
  try {
    m_thread = std::thread([this] {
      platform::CountedThreadEnd end;
      mainLoop();
    });
  } catch (...) {
    m_workers_alive = 0;
    platform::threadEnded();
    logNarrow(LogLevel::kWarning, "Bluetooth : could not start the manager thread\n");
    throw;
  }
  m_thread.detach();
  // Only a manager whose thread runs is kept (and never freed).
  keepForProcessLife(this);
}

KestrabarVRDevice* BluetoothManager::findByName(const ChannelList& list, const char16_t* name) {
  for (KestrabarVRDevice* device : list) {
    if (utf16EqualLimited(device->name(), name, kNameUnits)) return device;
  }
  return nullptr;
}

ChannelList* BluetoothManager::channelListById(int32_t id) {
  switch (id) {
    case kChannelGlobal:
      return &m_global_channel;
    case kChannelRifleButt:
      return &m_rifle_butt;
    case kChannelRifleBolt:
      return &m_rifle_bolt;
    case kChannelPistol1:
      return &m_pistol1;
    case kChannelPistol2:
      return &m_pistol2;
    case kChannelOther:
      return &m_other;
    case kChannelVest:
      return &m_vest;
    default:
      return nullptr;
  }
}

const ChannelList* BluetoothManager::channelListById(int32_t id) const {
  return const_cast<BluetoothManager*>(this)->channelListById(id);
}

std::vector<KestrabarVRDevice*> BluetoothManager::snapshot(int32_t channel) const {
  MutexLock lock(m_mutex);
  const ChannelList* list = channelListById(channel);
  return list != nullptr ? *list : ChannelList{};
}

BluetoothManager::GlobalCounts BluetoothManager::globalCounts() const {
  MutexLock lock(m_mutex);
  GlobalCounts counts;
  counts.registered = static_cast<int32_t>(m_global_channel.size());
  for (const KestrabarVRDevice* device : m_global_channel) {
    if (device->linked()) ++counts.linked;
  }
  return counts;
}

std::vector<std::vector<KestrabarVRDevice*>> BluetoothManager::snapshotAll() const {
  if (platform::faultInjected(platform::Fault::kListCopy)) throw std::bad_alloc();
  std::vector<std::vector<KestrabarVRDevice*>> lists;
  lists.reserve(kCollectionOrder.size());
  MutexLock lock(m_mutex);
  for (int32_t channel : kCollectionOrder) lists.push_back(*channelListById(channel));
  return lists;
}

bool BluetoothManager::channelHolds(int32_t channel, const KestrabarVRDevice* device) const {
  MutexLock lock(m_mutex);
  const ChannelList* list = channelListById(channel);
  return list != nullptr && std::find(list->begin(), list->end(), device) != list->end();
}

KestrabarVRDevice* BluetoothManager::firstDevice() const {
  MutexLock lock(m_mutex);
  for (int32_t channel : kCollectionOrder) {
    const ChannelList* list = channelListById(channel);
    if (!list->empty()) return list->front();
  }
  return nullptr;
}

void BluetoothManager::placeInChannel(int32_t channel, KestrabarVRDevice* device) {
  MutexLock lock(m_mutex);
  if (ChannelList* list = channelListById(channel)) list->push_back(device);
}

void BluetoothManager::replaceChannel(int32_t channel, std::vector<KestrabarVRDevice*> devices) {
  MutexLock lock(m_mutex);
  if (ChannelList* list = channelListById(channel)) *list = std::move(devices);
}

bool BluetoothManager::addNamedToChannel(int32_t channel, const char16_t* name) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  if (target == nullptr || findByName(*target, name) != nullptr) return false;
  KestrabarVRDevice* device = findByName(m_global_channel, name);
  if (device == nullptr) return false;
  target->push_back(device);
  return true;
}

bool BluetoothManager::removeNamedFromChannel(int32_t channel, const char16_t* name) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  if (target == nullptr) return false;
  KestrabarVRDevice* device = findByName(*target, name);
  if (device == nullptr) return false;
  target->erase(std::remove(target->begin(), target->end(), device), target->end());
  return true;
}

bool BluetoothManager::clearChannel(int32_t channel) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  if (target == nullptr) return false;
  target->clear();
  return true;
}

void BluetoothManager::replaceAssignment(const ChannelNames& names) {
  MutexLock lock(m_mutex);
  m_forced_devices.clear();
  for (size_t k = 0; k < kAssignableChannels; ++k) {
    ChannelList& list = *channelListById(kAssignable[k].id);
    list.clear();
    for (const std::u16string& name : names[k]) {
      if (KestrabarVRDevice* device = findByName(m_global_channel, name.c_str())) {
        list.push_back(device);
      }
    }
  }
}

std::vector<ForcedDevice> BluetoothManager::forcedDevices() const {
  MutexLock lock(m_mutex);
  return m_forced_devices;
}

void BluetoothManager::disconnectAll() {
  logNarrow(LogLevel::kInfo, "Bluetooth : disconnect all KestrabarVR.\n");
  stopWorkers();

  // Every device once, however many lists it sits in, and also one that is
  // in no list now: its link would stay open for good.
  std::vector<KestrabarVRDevice*> devices;
  std::vector<ChannelList> lists;
  {
    MutexLock lock(m_mutex);
    for (const ChannelList* list : m_channels) lists.push_back(*list);
    lists.push_back(m_records);
  }
  for (const auto& list : lists) {
    for (KestrabarVRDevice* device : list) {
      if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
      }
    }
  }

  // Unlinked first, so no command, keep-alive or rumble stop of a timer
  // goes out any more; then every device that was linked is told to stop
  // rumbling, as the last packet it gets, so none keeps rumbling while
  // nobody drives it.
  std::vector<KestrabarVRDevice*> linked;
  for (KestrabarVRDevice* device : devices) {
    if (device->takeLink()) linked.push_back(device);
  }
  const auto stop = protocol::commandPacket(protocol::kRumble, 0);
  for (KestrabarVRDevice* device : linked) {
    device->socket().sendLast(stop.data(), static_cast<int>(stop.size()));
  }

  for (KestrabarVRDevice* device : devices) device->socket().shutdown();
  for (KestrabarVRDevice* device : devices) device->socket().close();
  for (KestrabarVRDevice* device : linked) reportLinkChange(device);

  // The radio handles go with the manager: now, or at the end of the pass
  // that holds them.
  m_discovery.closeRadiosWhenFree();

  // A thread that was using a socket still holds it until its call returns:
  // the library is released after the last socket is closed.
  if (m_sockets_started.exchange(false)) DeviceSocket::cleanupAfterLastSocket();
  // m_mutex is kept: detached workers of this manager may still take it.
}

}  // namespace kvr

#include "bluetooth/BluetoothManager.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "bluetooth/ProcessLifetime.h"
#include "platform/clock.h"
#include "platform/sockets.h"

namespace kvr {

void PassGate::enter() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_free.wait(lock, [this] { return !m_busy; });
  m_busy = true;
}

void PassGate::leave() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_busy = false;
  }
  m_free.notify_one();
}

BluetoothManager::BluetoothManager(const ChannelOrder& order, const ChannelGroups& groups) {
  keepForProcessLife(this);
  logNarrow("new BluetoothManager\n");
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
    m_fill_slots[i] = isAssignableChannel(order[i]) ? channelListById(order[i]) : nullptr;
  }

  m_channels = {&m_rifle_butt, &m_rifle_bolt, &m_pistol1,       &m_pistol2,
                &m_other,      &m_vest,       &m_global_channel};

  m_thread = std::thread(&BluetoothManager::mainLoop, this);
  m_thread.detach();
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

std::vector<KestrabarVRDevice*> BluetoothManager::snapshot(const ChannelList& list) const {
  MutexLock lock(m_mutex);
  return list;
}

std::vector<std::vector<KestrabarVRDevice*>> BluetoothManager::snapshotAll() const {
  std::vector<std::vector<KestrabarVRDevice*>> lists;
  lists.reserve(m_channels.size());
  MutexLock lock(m_mutex);
  for (const ChannelList* list : m_channels) lists.push_back(*list);
  return lists;
}

bool BluetoothManager::listHolds(const ChannelList& list, const KestrabarVRDevice* device) const {
  MutexLock lock(m_mutex);
  return std::find(list.begin(), list.end(), device) != list.end();
}

void BluetoothManager::disconnectAll() {
  logNarrow("Bluetooth : disconnect all KestrabarVR.\n");
  m_running = false;

  // Every device once, however many lists it sits in, and also one that is
  // in no list now: its link would stay open for good.
  std::vector<KestrabarVRDevice*> devices;
  auto lists = snapshotAll();
  {
    MutexLock lock(m_mutex);
    lists.push_back(m_records);
  }
  for (const auto& list : lists) {
    for (KestrabarVRDevice* device : list) {
      if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
      }
    }
  }

  // Tell every linked device to stop rumbling before the hand-over, so none
  // keeps rumbling while nobody drives it.
  for (KestrabarVRDevice* device : devices) {
    if (device->m_connected) {
      const uint8_t stop[4] = {m_command_prefix[0], m_command_prefix[1], 1, 0};
      device->m_socket.send(stop, sizeof stop);
    }
  }

  for (KestrabarVRDevice* device : devices) {
    device->m_connected = false;
    device->m_socket.shutdown();
  }
  for (KestrabarVRDevice* device : devices) device->m_socket.close();

  if (m_sockets_started.exchange(false)) platform::sockCleanup();
  // m_mutex is kept: detached workers of this manager may still take it.
}

}  // namespace kvr

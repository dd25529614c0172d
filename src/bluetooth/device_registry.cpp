/*
 * Keeps the channel lists and looks them up by channel id. Linked devices join the global list;
 * host assignment finds names there and puts the same pointers into the assignable lists, so one
 * record can stand in several. The public list operations here lock m_mutex themselves, so none
 * may be called with it held. pinForcedGroups takes no lock of its own, because forceDevice does.
 */
#include "bluetooth/device_registry.h"

#include <algorithm>
#include <new>

#include "base/text.h"
#include "platform/faults.h"

namespace kvr {

DeviceRegistry::DeviceRegistry(const ChannelOrder& order, const ChannelGroups& groups)
    : m_channel_order(order), m_forced_groups(groups) {
  for (size_t i = 0; i < order.size(); ++i) {
    // An entry that is no assignable channel still keeps its slot, so the later entries don't move
    // up.
    m_fill_slots[i] = isAssignableChannel(order[i]) ? order[i] : kNoFillSlot;
  }
  m_channels = {&m_rifle_butt, &m_rifle_bolt, &m_pistol1,       &m_pistol2,
                &m_other,      &m_vest,       &m_global_channel};
}

void DeviceRegistry::pinForcedGroups() {
  // Group k is channel id k + 2, so groups past the sixth get ids that
  // place nothing.
  int32_t channel = kChannelRifleButt;
  for (const auto& group : m_forced_groups) {
    for (const auto& name : group) {
      // Blank names pin nothing and leave automatic filling as it was.
      if (name.empty()) continue;
      m_auto_filling = false;
      std::u16string wide = widenSigned(name);
      forceDevice(wide.c_str(), channel);
    }
    // Counted for empty groups too, so position alone decides the channel: with an empty first
    // group and "A" in the second, A is pinned to channel 3.
    ++channel;
  }
}

KestrabarVRDevice* DeviceRegistry::findByName(const ChannelList& list, const char16_t* name) {
  for (KestrabarVRDevice* device : list) {
    if (utf16EqualLimited(device->name(), name, kDeviceNameUnits)) return device;
  }
  return nullptr;
}

ChannelList* DeviceRegistry::channelListById(int32_t id) {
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

const ChannelList* DeviceRegistry::channelListById(int32_t id) const {
  return const_cast<DeviceRegistry*>(this)->channelListById(id);
}

std::vector<KestrabarVRDevice*> DeviceRegistry::snapshot(int32_t channel) const {
  MutexLock lock(m_mutex);
  const ChannelList* list = channelListById(channel);
  return list != nullptr ? *list : ChannelList{};
}

DeviceRegistry::GlobalCounts DeviceRegistry::globalCounts() const {
  MutexLock lock(m_mutex);
  GlobalCounts counts;
  counts.registered = static_cast<int32_t>(m_global_channel.size());
  for (const KestrabarVRDevice* device : m_global_channel) {
    if (device->linked()) ++counts.linked;
  }
  return counts;
}

std::vector<std::vector<KestrabarVRDevice*>> DeviceRegistry::snapshotAll() const {
  if (platform::faultInjected(platform::Fault::kListCopy)) throw std::bad_alloc();
  std::vector<std::vector<KestrabarVRDevice*>> lists;
  // Reserved before the lock is taken, so the outer vector never grows under it.
  lists.reserve(kCollectionOrder.size());
  MutexLock lock(m_mutex);
  for (int32_t channel : kCollectionOrder) lists.push_back(*channelListById(channel));
  return lists;
}

KestrabarVRDevice* DeviceRegistry::firstDevice() const {
  MutexLock lock(m_mutex);
  for (int32_t channel : kCollectionOrder) {
    const ChannelList* list = channelListById(channel);
    // No null check is needed, as each id in kCollectionOrder has a list.
    if (!list->empty()) return list->front();
  }
  return nullptr;
}

bool DeviceRegistry::addNamedToChannel(int32_t channel, const char16_t* name) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  // For channel 0 the target is the global list itself, so nothing is ever added there: a known
  // name is refused here and an unknown one isn't found below.
  if (target == nullptr || findByName(*target, name) != nullptr) return false;
  KestrabarVRDevice* device = findByName(m_global_channel, name);
  if (device == nullptr) return false;
  target->push_back(device);
  return true;
}

bool DeviceRegistry::removeNamedFromChannel(int32_t channel, const char16_t* name) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  if (target == nullptr) return false;
  KestrabarVRDevice* device = findByName(*target, name);
  if (device == nullptr) return false;
  // replaceAssignment can put a device into a list more than once, so every copy of the pointer is
  // erased, not just the one found.
  target->erase(std::remove(target->begin(), target->end(), device), target->end());
  return true;
}

bool DeviceRegistry::clearChannel(int32_t channel) {
  MutexLock lock(m_mutex);
  ChannelList* target = channelListById(channel);
  if (target == nullptr) return false;
  target->clear();
  return true;
}

void DeviceRegistry::replaceAssignment(const ChannelNames& names) {
  MutexLock lock(m_mutex);
  // One hold covers the table and the lists, so another thread sees the old assignment or the new
  // one, never a mix.
  m_forced_devices.clear();
  for (size_t k = 0; k < kAssignableChannels; ++k) {
    ChannelList& list = *channelListById(kAssignable[k].id);
    list.clear();
    for (const std::u16string& name : names[k]) {
      // The global list is only read here; a channel whose names are all unknown ends up empty.
      if (KestrabarVRDevice* device = findByName(m_global_channel, name.c_str())) {
        list.push_back(device);
      }
    }
  }
}

bool DeviceRegistry::copyChannel(int32_t channel, std::span<KestrabarVRDevice*> inline_copy,
                                 std::vector<KestrabarVRDevice*>* heap_copy, size_t* count) const {
  MutexLock lock(m_mutex);
  const ChannelList* list = channelListById(channel);
  if (list == nullptr) return false;
  *count = list->size();
  // With room for 32, a list of 32 goes inline and one of 33 to the heap; the caller must make the
  // same comparison on count to pick the buffer.
  if (*count <= inline_copy.size()) {
    std::copy(list->begin(), list->end(), inline_copy.begin());
  } else {
    *heap_copy = *list;
  }
  return true;
}

bool DeviceRegistry::addToGlobal(KestrabarVRDevice* device) {
  MutexLock lock(m_mutex);
  if (std::find(m_global_channel.begin(), m_global_channel.end(), device) !=
      m_global_channel.end()) {
    return false;
  }
  m_global_channel.push_back(device);
  return true;
}

std::vector<KestrabarVRDevice*> DeviceRegistry::everyRecord() const {
  std::vector<ChannelList> lists;
  {
    MutexLock lock(m_mutex);
    for (const ChannelList* list : m_channels) lists.push_back(*list);
    // Goes last, so devices on a channel keep collection order and only records found in no list
    // are added after them.
    lists.push_back(m_records);
  }
  std::vector<KestrabarVRDevice*> devices;
  for (const auto& list : lists) {
    for (KestrabarVRDevice* device : list) {
      if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
      }
    }
  }
  return devices;
}

}  // namespace kvr

/*
 * Edits a manager's channel lists on behalf of the host, finding devices by name. Each edit
 * resolves the channel id to a list, then searches and changes it under the manager's mutex. An
 * edit that succeeds turns auto-filling off, while one that returns early leaves it as it was.
 */
#include "channels/ChannelAssignment.h"

#include <algorithm>

#include "base/text.h"

namespace kvr {

std::u16string deviceNameFromHost(const char* text, size_t length) {
  // Stops at the first NUL even within `length`: the five bytes "ab", NUL, "cd" give two units.
  size_t units = 0;
  while (units < length && units < static_cast<size_t>(kNameUnits - 1) && text[units] != 0) ++units;
  return widenSigned(std::string(text, units));
}

KestrabarVRDevice* findDeviceByName(const BluetoothManager& manager, const ChannelList& list,
                                    const char16_t* name) {
  (void)manager;  // names the lock the caller holds
  for (KestrabarVRDevice* device : list) {
    // The first match in list order wins when names are equal.
    if (utf16EqualLimited(device->m_name, name, kNameUnits)) return device;
  }
  return nullptr;
}

// Ids other than 0 and 2..7 (the rifle pair 1 among them) select no list:
// the list exports leave everything unchanged for them.

bool addToChannel(BluetoothManager& manager, int32_t channel, const char16_t* name) {
  ChannelList* target = manager.channelListById(channel);
  if (target == nullptr) return false;
  {
    MutexLock lock(manager.m_mutex);
    // Checked under the same lock as the append, so one name cannot enter the list twice. The
    // device itself must already be in the global channel.
    if (findDeviceByName(manager, *target, name) != nullptr) return false;
    KestrabarVRDevice* device = findDeviceByName(manager, manager.m_global_channel, name);
    if (device == nullptr) return false;
    target->push_back(device);
  }
  manager.m_auto_filling = false;
  return true;
}

bool removeFromChannel(BluetoothManager& manager, int32_t channel, const char16_t* name) {
  ChannelList* target = manager.channelListById(channel);
  if (target == nullptr) return false;
  {
    MutexLock lock(manager.m_mutex);
    KestrabarVRDevice* device = findDeviceByName(manager, *target, name);
    if (device == nullptr) return false;
    // Removes by pointer, so repeated entries of the found device all go, but another device of
    // the same name stays.
    target->erase(std::remove(target->begin(), target->end(), device), target->end());
  }
  manager.m_auto_filling = false;
  return true;
}

void clearChannel(BluetoothManager& manager, int32_t channel) {
  ChannelList* target = manager.channelListById(channel);
  if (target == nullptr) return;
  {
    MutexLock lock(manager.m_mutex);
    target->clear();
  }
  // Reached even when the list was already empty.
  manager.m_auto_filling = false;
}

}  // namespace kvr

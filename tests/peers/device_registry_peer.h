// The tests' way to set up a registry's lists and read its fixed settings
// and forced-device table, which the library reaches only through the
// registry's operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bluetooth/device_registry.h"

namespace kvr::test {

struct DeviceRegistryPeer {
  // Whether the channel's list holds `device`.
  static bool channelHolds(const DeviceRegistry& r, int32_t channel,
                           const KestrabarVRDevice* device) {
    MutexLock lock(r.m_mutex);
    const ChannelList* list = r.channelListById(channel);
    return list != nullptr && std::find(list->begin(), list->end(), device) != list->end();
  }
  // Appends `device` to the channel's list (a list may hold it twice).
  static void placeInChannel(DeviceRegistry& r, int32_t channel, KestrabarVRDevice* device) {
    MutexLock lock(r.m_mutex);
    if (ChannelList* list = r.channelListById(channel)) list->push_back(device);
  }
  // Replaces the channel's list with `devices`.
  static void replaceChannel(DeviceRegistry& r, int32_t channel,
                             std::vector<KestrabarVRDevice*> devices) {
    MutexLock lock(r.m_mutex);
    if (ChannelList* list = r.channelListById(channel)) *list = std::move(devices);
  }
  // A copy of the forced-device table.
  static std::vector<ForcedDevice> forcedDevices(const DeviceRegistry& r) {
    MutexLock lock(r.m_mutex);
    return r.m_forced_devices;
  }
  // The channel that fill slot `slot` (0..5) fills, or kNoFillSlot.
  static int32_t fillSlot(const DeviceRegistry& r, size_t slot) { return r.m_fill_slots[slot]; }
  // Whether registration fills the empty channels by itself.
  static bool autoFilling(const DeviceRegistry& r) { return r.m_auto_filling.load(); }
  // What the manager was built with.
  static const ChannelOrder& channelOrder(const DeviceRegistry& r) { return r.m_channel_order; }
  static const ChannelGroups& forcedGroups(const DeviceRegistry& r) { return r.m_forced_groups; }
};

}  // namespace kvr::test

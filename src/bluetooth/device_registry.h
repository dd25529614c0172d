// The registry of one manager: the seven channel lists, every record the
// manager made, the forced-device table and the fill order of the empty
// channels, all guarded by m_mutex. Registration (registration.cpp) places
// the devices a discovery pass finds. Each operation takes m_mutex for
// itself and does no I/O under it; what it hands out are copies, never a
// list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "bluetooth/channel_types.h"
#include "bluetooth/kestrabar_vr_device.h"

namespace kvr {

namespace test {
struct DeviceRegistryPeer;
}

// The seven lists in collection order: the six assignable channels by id,
// then the global channel.
inline constexpr std::array<int32_t, kAssignableChannels + 1> kCollectionOrder = {
    kChannelRifleButt, kChannelRifleBolt, kChannelPistol1, kChannelPistol2,
    kChannelOther,     kChannelVest,      kChannelGlobal};

class DeviceRegistry {
 public:
  DeviceRegistry(const ChannelOrder& order, const ChannelGroups& groups);
  DeviceRegistry(const DeviceRegistry&) = delete;
  DeviceRegistry& operator=(const DeviceRegistry&) = delete;

  // Pins every named device of the forced-device groups (group k to channel
  // id k + 2) and turns automatic filling off when one names a device.
  void pinForcedGroups();

  // Registration of a device a pass found, by the forced, known-device and
  // new-device rules; null for a null name.
  KestrabarVRDevice* registerDevice(const char16_t* name) KVR_EXCLUDES(m_mutex);
  // An entry of the forced-device table (channel 0 takes the name out of
  // it, channel 1 places nothing).
  void forceDevice(const char16_t* name, int32_t channel) KVR_EXCLUDES(m_mutex);
  // A device that was linked joins the global channel if it was not in it;
  // true when it joined.
  bool addToGlobal(KestrabarVRDevice* device) KVR_EXCLUDES(m_mutex);

  // A copy of a channel's device pointers; empty for an id without a list.
  std::vector<KestrabarVRDevice*> snapshot(int32_t channel) const KVR_EXCLUDES(m_mutex);
  // The channel's devices copied into `inline_copy` when they fit, else into
  // `heap_copy`, with their number; false for an id without a list. A
  // command to a list of usual size then allocates nothing.
  bool copyChannel(int32_t channel, std::span<KestrabarVRDevice*> inline_copy,
                   std::vector<KestrabarVRDevice*>* heap_copy, size_t* count) const
      KVR_EXCLUDES(m_mutex);
  // How many devices the global channel holds, and how many of them are
  // linked: one hold of m_mutex, no copy (the host's status asks every
  // frame).
  struct GlobalCounts {
    int32_t registered = 0;
    int32_t linked = 0;
  };
  GlobalCounts globalCounts() const KVR_EXCLUDES(m_mutex);
  // The seven lists in collection order, copied under one hold of m_mutex.
  std::vector<std::vector<KestrabarVRDevice*>> snapshotAll() const KVR_EXCLUDES(m_mutex);
  // Every device once, in collection order, then the records no list holds
  // now (teardown closes them all).
  std::vector<KestrabarVRDevice*> everyRecord() const KVR_EXCLUDES(m_mutex);
  // The first device of the first non-empty list in collection order.
  KestrabarVRDevice* firstDevice() const KVR_EXCLUDES(m_mutex);

  // Host assignment: appends the registered device `name` (found in the
  // global channel) unless the list holds it already; true when added.
  bool addNamedToChannel(int32_t channel, const char16_t* name) KVR_EXCLUDES(m_mutex);
  // Takes every occurrence of the device `name` out of the channel's list;
  // true when there was one.
  bool removeNamedFromChannel(int32_t channel, const char16_t* name) KVR_EXCLUDES(m_mutex);
  // Empties the channel's list; false for an id without a list.
  bool clearChannel(int32_t channel) KVR_EXCLUDES(m_mutex);
  // Replaces the whole assignment: empties the forced-device table and
  // fills each assignable channel k (id k + 2) with the registered devices
  // named in names[k], in order; unknown names are skipped.
  using ChannelNames = std::array<std::vector<std::u16string>, kAssignableChannels>;
  void replaceAssignment(const ChannelNames& names) KVR_EXCLUDES(m_mutex);
  // What GetDevices hands the host: the collection of the seven lists, as an
  // opaque address that stays valid for good.
  const void* deviceCollection() const { return &m_channels; }

  // Whether registration fills the empty assignable channels by itself; any
  // host or file assignment turns it off.
  void setAutoFilling(bool enabled) { m_auto_filling = enabled; }

  // The fill slot of an order entry that is no assignable channel.
  static constexpr int32_t kNoFillSlot = -1;

 private:
  // Tests set up lists and read the table through tests/peers/.
  friend struct test::DeviceRegistryPeer;

  // The list of a channel id, null for an id without one. The pointer is
  // used only while m_mutex is held.
  ChannelList* channelListById(int32_t id) KVR_REQUIRES(m_mutex);
  const ChannelList* channelListById(int32_t id) const KVR_REQUIRES(m_mutex);
  // The record of this name that this registry made, or a new one.
  KestrabarVRDevice* recordNamed(const char16_t* name) KVR_REQUIRES(m_mutex);
  // The first device of `list` whose name equals `name` unit for unit
  // (case-sensitive, over at most a record's units), or null. `list` is one
  // of this registry's, so the caller holds m_mutex.
  static KestrabarVRDevice* findByName(const ChannelList& list, const char16_t* name);

  // What the manager was built with, fixed for its life.
  const ChannelOrder m_channel_order;
  const ChannelGroups m_forced_groups;
  // The channel id each slot of the channel order fills (kNoFillSlot for an
  // order entry that is no assignable channel); fixed after construction.
  std::array<int32_t, kAssignableChannels> m_fill_slots{};
  std::atomic<bool> m_auto_filling{true};

  mutable Mutex m_mutex;
  ChannelList m_rifle_butt KVR_GUARDED_BY(m_mutex);
  ChannelList m_rifle_bolt KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol1 KVR_GUARDED_BY(m_mutex);
  ChannelList m_pistol2 KVR_GUARDED_BY(m_mutex);
  ChannelList m_other KVR_GUARDED_BY(m_mutex);
  ChannelList m_vest KVR_GUARDED_BY(m_mutex);
  ChannelList m_global_channel KVR_GUARDED_BY(m_mutex);
  std::vector<ForcedDevice> m_forced_devices KVR_GUARDED_BY(m_mutex);
  // Every record this registry made, whichever lists hold it now.
  ChannelList m_records KVR_GUARDED_BY(m_mutex);
  // The host's collection of the seven lists; fixed after construction and
  // never read by the library itself, which walks the lists by id.
  std::vector<ChannelList*> m_channels;
};

}  // namespace kvr

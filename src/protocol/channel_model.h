// The channels in one place: their ids, the JSON key of each assignable
// one, the rifle pair, the bits of a device's channels in the host's device
// snapshot, and the capacity of a device name. The library, the tools and
// the tests all take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr {

enum ChannelId : int32_t {
  kChannelGlobal = 0,  // every registered device
  kChannelRifle = 1,   // the rifle pair: rifleBolt, then rifleButt
  kChannelRifleButt = 2,
  kChannelRifleBolt = 3,
  kChannelPistol1 = 4,
  kChannelPistol2 = 5,
  kChannelOther = 6,
  kChannelVest = 7,
};

// Channels 2..7 can be assigned devices by the host; 0 and 1 are command
// targets only.
constexpr size_t kAssignableChannels = 6;
constexpr int32_t kFirstAssignableChannel = kChannelRifleButt;

constexpr bool isAssignableChannel(int32_t id) {
  return id >= kChannelRifleButt && id <= kChannelVest;
}

// The assignable channels in id order, with the key of each in the JSON
// documents.
struct AssignableChannel {
  int32_t id;
  const char* key;
};
inline constexpr std::array<AssignableChannel, kAssignableChannels> kAssignable = {{
    {kChannelRifleButt, "rifleButt"},
    {kChannelRifleBolt, "rifleBolt"},
    {kChannelPistol1, "pistol1"},
    {kChannelPistol2, "pistol2"},
    {kChannelOther, "other"},
    {kChannelVest, "vest"},
}};

// Index of an assignable channel in kAssignable (and in every per-channel
// array of the library); only for ids 2..7.
constexpr size_t assignableIndex(int32_t id) { return static_cast<size_t>(id - kChannelRifleButt); }

// The lists a command to the rifle pair (kChannelRifle) goes to, in the
// order it is sent.
inline constexpr std::array<int32_t, 2> kRiflePair = {kChannelRifleBolt, kChannelRifleButt};

// Whether a command on `target` goes to the devices of the assignable list
// `list`: every list for the global channel, both rifle lists for the rifle
// pair, else the list itself.
constexpr bool commandReachesList(int32_t target, int32_t list) {
  if (!isAssignableChannel(list)) return false;
  if (target == kChannelGlobal) return true;
  if (target == kChannelRifle) return list == kRiflePair[0] || list == kRiflePair[1];
  return target == list;
}

// KestrabarDeviceInfo::channels: bit n for the list of channel id n, and
// the rifle pair's bit when the device is in either rifle list.
constexpr uint32_t channelBit(int32_t id) { return uint32_t{1} << id; }
constexpr uint32_t withRiflePairBit(uint32_t bits) {
  for (int32_t id : kRiflePair) {
    if ((bits & channelBit(id)) != 0) return bits | channelBit(kChannelRifle);
  }
  return bits;
}

// Capacity of a device name in UTF-16 units, terminator included: the
// Bluetooth name field, a device record's name and a forced-device entry's.
// Names are compared and copied over at most this many units.
constexpr int kDeviceNameUnits = 248;

}  // namespace kvr

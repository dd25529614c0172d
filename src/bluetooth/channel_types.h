// Channel lists, the channel order and the forced-device groups.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/channel_model.h"

namespace kvr {

class KestrabarVRDevice;

// An ordered list of references to device records; the lists never own the
// records. Guarded by the owning manager's m_mutex.
using ChannelList = std::vector<KestrabarVRDevice*>;

// Six channel ids: the order in which empty channels are filled.
using ChannelOrder = std::array<int32_t, kAssignableChannels>;

// The forced-device file as read: group k pins its names to channel k + 2.
using ChannelGroups = std::vector<std::vector<std::string>>;

// The channel orders of InitRifle and InitPistol.
constexpr ChannelOrder kRifleOrder = {kChannelRifleButt, kChannelRifleBolt, kChannelPistol1,
                                      kChannelPistol2,   kChannelOther,     kChannelVest};
constexpr ChannelOrder kPistolOrder = {kChannelPistol1,   kChannelPistol2, kChannelRifleButt,
                                       kChannelRifleBolt, kChannelOther,   kChannelVest};

// One entry of the forced-device table.
struct ForcedDevice {
  char16_t deviceName[kDeviceNameUnits] = {};
  int32_t channelId = 0;
};

}  // namespace kvr

#include "channels/ForcedDeviceFile.h"

namespace kvr {

// Placeholder until the forced-device file reader lands: one empty group.
ChannelGroups loadForcedDevices() { return ChannelGroups(1); }

}  // namespace kvr

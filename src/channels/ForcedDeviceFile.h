// Reads "Channels.txt" from the current directory into channel groups.
#pragma once

#include "bluetooth/ChannelTypes.h"

namespace kvr {

// Never fails: a missing or unreadable file gives one empty group.
ChannelGroups loadForcedDevices();

}  // namespace kvr

// Reads "Channels.txt" from the current directory into channel groups.
#pragma once

#include <istream>

#include "bluetooth/ChannelTypes.h"

namespace kvr {

// Never fails: a missing or unreadable file gives one empty group.
ChannelGroups loadForcedDevices();

// The reader behind loadForcedDevices, over any stream of 8-bit text: words
// separated by white space, a lone "|" opens the next group, and every "_"
// in a name stands for a space. A read error ends the text like its end.
ChannelGroups parseForcedDevices(std::istream& in);

}  // namespace kvr

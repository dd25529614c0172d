// Reads "Channels.txt" from the current directory into channel groups.
#pragma once

#include <cstddef>
#include <istream>

#include "bluetooth/channel_types.h"
#include "protocol/channel_model.h"

namespace kvr {

// The most of "Channels.txt" that is read, and the longest word taken as a
// name (a device name has at most this many units, one per byte here).
constexpr size_t kMaxForcedFileBytes = size_t{64} * 1024;
constexpr size_t kMaxForcedNameBytes = kDeviceNameUnits;

// Never fails and never waits: a missing or unreadable file gives one empty
// group; anything but a regular file (a FIFO, a device, a directory) is not
// read, and of a longer file only the first kMaxForcedFileBytes are, each
// with one log line.
ChannelGroups loadForcedDevices();

// The reader behind loadForcedDevices, over any stream of 8-bit text: words
// separated by white space, a lone "|" opens the next group, and every "_"
// in a name stands for a space. A read error ends the text like its end. A
// word longer than kMaxForcedNameBytes names no device: skipped, logged.
ChannelGroups parseForcedDevices(std::istream& in);

}  // namespace kvr

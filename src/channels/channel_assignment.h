// Channel assignment by the host: putting a registered device into a
// channel, taking it out, emptying a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/device_registry.h"

namespace kvr {

// Host text to a device name: each byte becomes one unit by sign extension
// (so only plain ASCII names match), up to the first NUL and at most 247
// units, the capacity of a name.
std::u16string deviceNameFromHost(const char* text, size_t length);

// Appends the registered device `name` to the channel's list unless it is
// there already; true when it was added. Clears auto-filling on success.
bool addToChannel(DeviceRegistry& registry, int32_t channel, const char16_t* name);

// Takes every occurrence of the device `name` out of the channel's list;
// true when there was one. Clears auto-filling on success.
bool removeFromChannel(DeviceRegistry& registry, int32_t channel, const char16_t* name);

// Empties the channel's list and clears auto-filling.
void clearChannel(DeviceRegistry& registry, int32_t channel);

}  // namespace kvr

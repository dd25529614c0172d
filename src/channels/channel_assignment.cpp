#include "channels/channel_assignment.h"

#include "base/text.h"

namespace kvr {

std::u16string deviceNameFromHost(const char* text, size_t length) {
  size_t units = 0;
  while (units < length && units < static_cast<size_t>(kDeviceNameUnits - 1) && text[units] != 0)
    ++units;
  return widenSigned(std::string(text, units));
}

// Ids other than 0 and 2..7 (the rifle pair 1 among them) select no list:
// the list exports leave everything unchanged for them.

bool addToChannel(DeviceRegistry& registry, int32_t channel, const char16_t* name) {
  if (!registry.addNamedToChannel(channel, name)) return false;
  registry.setAutoFilling(false);
  return true;
}

bool removeFromChannel(DeviceRegistry& registry, int32_t channel, const char16_t* name) {
  if (!registry.removeNamedFromChannel(channel, name)) return false;
  registry.setAutoFilling(false);
  return true;
}

void clearChannel(DeviceRegistry& registry, int32_t channel) {
  if (registry.clearChannel(channel)) registry.setAutoFilling(false);
}

}  // namespace kvr

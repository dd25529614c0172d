#include "channels/channel_assignment.h"

#include "base/text.h"

namespace kvr {

std::u16string deviceNameFromHost(const char* text, size_t length) {
  size_t units = 0;
  while (units < length && units < static_cast<size_t>(kNameUnits - 1) && text[units] != 0) ++units;
  return widenSigned(std::string(text, units));
}

// Ids other than 0 and 2..7 (the rifle pair 1 among them) select no list:
// the list exports leave everything unchanged for them.

bool addToChannel(BluetoothManager& manager, int32_t channel, const char16_t* name) {
  if (!manager.registry().addNamedToChannel(channel, name)) return false;
  manager.registry().setAutoFilling(false);
  return true;
}

bool removeFromChannel(BluetoothManager& manager, int32_t channel, const char16_t* name) {
  if (!manager.registry().removeNamedFromChannel(channel, name)) return false;
  manager.registry().setAutoFilling(false);
  return true;
}

void clearChannel(BluetoothManager& manager, int32_t channel) {
  if (manager.registry().clearChannel(channel)) manager.registry().setAutoFilling(false);
}

}  // namespace kvr

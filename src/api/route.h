// Command routing: to the companion application's pipe while it holds the
// devices, otherwise to the devices of a channel of the current manager.
#pragma once

#include <cstdint>

namespace kvr {

void dispatchCommand(uint8_t kind, uint8_t power, float seconds, int32_t channel);

}  // namespace kvr

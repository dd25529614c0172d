// Command routing: to the companion application's pipe while it holds the
// devices, otherwise to the devices of a channel of the current manager.
#pragma once

#include <cstdint>

namespace kvr {

// `pipe_deadline_ms` (platform::realClockMs): the pipe writes of one export
// share it, so an export waits for a stalled pipe no longer than one write
// may (PipeManager::commandDeadlineMs()).
void dispatchCommand(uint8_t kind, uint8_t power, float seconds, int32_t channel,
                     int64_t pipe_deadline_ms);

}  // namespace kvr

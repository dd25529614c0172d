// The KestrabarVR library inside the layer: loaded at run time at the first
// instance that wants it, initialised with the configuration's channel
// order, shut down when the last such instance is destroyed. Its log and the
// layer's own lines go to the layer's log file.
#pragma once

#include <cstdint>
#include <string>

#include "config.h"

namespace kvr_xr {

// For an instance that maps pulses: loads and initialises the library when
// no other instance holds it. False when the library cannot be used (the
// instance then only forwards).
bool acquireLibrary(const Config& config);
// The instance that acquired it is gone; the last one shuts the library down.
void releaseLibrary();

// The library's commands; nothing happens when it is not loaded.
void sendCommand(const Command& command, int channel);
void stopRumble(int channel);

}  // namespace kvr_xr

// Receiving single bytes from a device for the answer reader and the trigger
// listener, with the log line of a receive that ended without a byte.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace kvr {

class KestrabarVRDevice;

// Logs "recv failed" for a receive that ended with an error or with the link
// closed (error code 0: the link ended without one).
void logReceiveFailure(const KestrabarVRDevice& device, platform::RecvResult result);

}  // namespace kvr

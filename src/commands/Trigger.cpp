#include "bluetooth/KestrabarVRDevice.h"

// Placeholder until the trigger listener lands.
namespace kvr {

void KestrabarVRDevice::triggerLoop() {}

}  // namespace kvr

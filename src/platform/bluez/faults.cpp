#include "platform/faults.h"

namespace kvr::platform {

// The product library injects no faults.
bool faultInjected(Fault) { return false; }

}  // namespace kvr::platform
